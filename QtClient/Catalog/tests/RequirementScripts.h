#pragma once

#include "vantrell/vt_gpb/VTClientMessages.pb.h"

#include <QByteArray>
#include <QJsonObject>

#include <string>

// Fileset properties (as the container fixture writer takes them) that carry
// one requirement script.
namespace catalogtest {

// The script "/opt/check.sh" with the text.
inline QJsonObject requirementScript(const std::string &text)
{
    gpb_client::FileToExecuteArray options;
    gpb_client::FileToExecute *entry = options.add_filestoexecute();
    entry->set_id(1);
    gpb_client::EmbeddedScript script;
    script.set_path("/opt/check.sh");
    script.set_contents(text);
    const auto bytes = [](const std::string &b) {
        return QJsonObject{{QStringLiteral("$bytes"), QString::fromLatin1(QByteArray::fromStdString(b).toHex())}};
    };
    return QJsonObject{
        {QStringLiteral("requirementScripts"), bytes(options.SerializeAsString())},
        {QStringLiteral("embeddedScripts"), QJsonObject{{QStringLiteral("1"), bytes(script.SerializeAsString())}}}};
}

// A script that exits with the code.
inline QJsonObject requirementScriptExiting(int exitCode)
{
    return requirementScript("#!/bin/sh\nexit " + std::to_string(exitCode) + "\n");
}

} // namespace catalogtest
