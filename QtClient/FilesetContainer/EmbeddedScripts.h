#pragma once

#include "QtClient/FilesetContainer/FilesetScripts.h"
#include "vantrell/vt_gpb/VTClientMessages.pb.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariantMap>
#include <QtGlobal>

namespace VT {

// "embeddedScripts": decimal file ID to a serialised EmbeddedScript. False
// when the property is no map; entries that do not read are skipped (with a
// debug message).
bool readEmbeddedScripts(const QVariantMap &properties, QMap<quint32, gpb_client::EmbeddedScript> &scripts);

// Writes the text as a script named after the last component of scriptPath
// into a fresh folder under the data root that only root can enter (mode
// 0755 from its creation), runs it with executeFile and removes it again.
// Whatever is at scriptPath itself is never written, run or removed.
// Returns executeFile's result (the observer as there); throws ScriptException (code 22) when the
// script cannot be written.
int writeScriptFileAndExecute(const QString &scriptPath, int revisionId, const gpb_client::FileToExecute &options,
                              const char *text, qint64 length, const QVariantMap &properties,
                              QByteArray *standardOutput = nullptr, QByteArray *standardError = nullptr,
                              const ScriptGroupObserver &groupObserver = {});

} // namespace VT
