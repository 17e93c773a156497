#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace vttest {

// Fileset container files for tests, made by testing/make_fileset_container.py
// from a description (its docstring lists every key): the header's IDs,
// properties as a JSON object, file and folder records with any field set or
// broken on purpose, truncation and trailing bytes. The writer knows only
// the byte layout, never the daemon's reader.

// The container's bytes; fails the current test and returns empty bytes when
// the writer refuses the description.
QByteArray makeFilesetContainer(const QJsonObject &description);

// The bytes of several containers from one run of the writer, in order.
QList<QByteArray> makeFilesetContainers(const QList<QJsonObject> &descriptions);

// Writes the container as <folder>/Fileset<revisionId>v<version> and the
// forks of files that carry data ("data", "dataHex", "symlink", "resource",
// "resourceHex") as <folder>/VT<fileId> and <folder>/VT<fileId>R, as the
// daemon's data root holds them. False (and a test failure) when it fails.
bool writeFilesetStore(const QJsonObject &description, const QString &folder);

} // namespace vttest
