/*
 * Runs a Python script that turns JSON descriptions into container bytes, or into files in a
 * folder. Every call starts one process and hands it compact JSON; the batch form sends an array
 * and gets all containers back from that single run. Failures are recorded in the current test
 * without throwing from here.
 */
#include "testing/ContainerFixture.h"

#include "testing/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace vttest {

namespace {

QString writerScript()
{
    return sourceDir() + QStringLiteral("/testing/make_fileset_container.py");
}

QByteArray descriptionBytes(const QJsonObject &description)
{
    return QJsonDocument(description).toJson(QJsonDocument::Compact);
}

} // namespace

QByteArray makeFilesetContainer(const QJsonObject &description)
{
    return outputOrFail(QStringLiteral("python3"), {writerScript()}, descriptionBytes(description));
}

QList<QByteArray> makeFilesetContainers(const QList<QJsonObject> &descriptions)
{
    QJsonArray list;
    for (const QJsonObject &description : descriptions)
        list.append(description);
    const QByteArray output = outputOrFail(QStringLiteral("python3"), {writerScript(), QStringLiteral("--batch")},
                                           QJsonDocument(list).toJson(QJsonDocument::Compact));
    QList<QByteArray> containers;
    // The batch output is a JSON array of hex strings, so "4142" becomes the two bytes "AB".
    // Output that does not parse gives an empty array and shows up in the count check.
    for (const QJsonValue &hex : QJsonDocument::fromJson(output).array())
        containers.append(QByteArray::fromHex(hex.toString().toLatin1()));
    // This records a failure but does not leave the function, so a caller that indexes the result
    // must check its size first.
    if (containers.size() != descriptions.size())
        ADD_FAILURE() << "make_fileset_container.py gave " << containers.size() << " containers for "
                      << descriptions.size() << " descriptions";
    return containers;
}

bool writeFilesetStore(const QJsonObject &description, const QString &folder)
{
    const ProgramRun run = runProgram(QStringLiteral("python3"), {writerScript(), QStringLiteral("--store"), folder},
                                      descriptionBytes(description));
    if (!run.ok)
        ADD_FAILURE() << "make_fileset_container.py failed: " << run.errorOutput.toStdString();
    return run.ok;
}

} // namespace vttest
