#pragma once

#include "vantrell/vt_gpb/VTClientMessages.pb.h"

#include <QMap>
#include <QSet>
#include <QStringList>
#include <QVariantMap>
#include <QtGlobal>

// Which files of a revision run at a stage of its life and with which
// options. The options live in the fileset properties in one of three forms:
// per-kind arrays (when "activationScripts" is present), one array
// "filesToExecute", or the list "exec" (maps with "ID", "wait", "wtn#",
// "DOZ" and "args").
namespace VT {

// File ID to its options, from "filesToExecute" or else "exec".
using LegacyExecutables = QMap<quint32, gpb_client::FileToExecute>;

// Appends the executables of the stage: the stage's array with per-kind
// arrays (nothing when it is absent or does not parse); without them the
// legacy map in ascending file-ID order for stage 3 and nothing otherwise.
void executablesForState(const QVariantMap &properties, gpb_client::FileToExecuteArray &executables, int state);
// Merges the options of the file for the stage into options: the first
// entry of the stage's array with the ID, or (without per-kind arrays) the
// legacy entry.
void fillExecutableOptions(quint32 fileId, const QVariantMap &properties, gpb_client::FileToExecute &options,
                           int state);
// Merges the legacy entry of the file, when there is one.
void mergeExecutableOptions(quint32 fileId, const QVariantMap &properties, gpb_client::FileToExecute &options);
LegacyExecutables legacyExecutables(const QVariantMap &properties);
// False when "filesToExecute" is absent or does not parse.
bool readFilesToExecute(const QVariantMap &properties, LegacyExecutables &executables);
void readLegacyExecList(const QVariantMap &properties, LegacyExecutables &executables);

// Editors of the three forms for tools that edit a properties map; the
// daemon never calls them.
int scriptKindOfFile(const QVariantMap &properties, quint32 fileId);
void setExecutableOptions(quint32 fileId, bool wait, qint32 waitMinutes, const QStringList &arguments,
                          const QMap<QString, QString> &environment, bool interactive, QVariantMap &properties);
void storeExecutableOptions(const gpb_client::FileToExecute &options, QVariantMap &properties);
void storeLegacyExecutables(const LegacyExecutables &executables, QVariantMap &properties);
void setScriptOptions(quint32 fileId, bool wait, qint32 waitMinutes, const QStringList &arguments,
                      const QMap<QString, QString> &environment, bool interactive, QVariantMap &properties, int kind);
bool renumberExecutables(const QMap<quint32, quint32> &newIds, QVariantMap &properties, bool onlyMapped);
bool renumberExecutable(quint32 oldId, quint32 newId, QVariantMap &properties);
bool moveExecutable(quint32 fileId, QVariantMap &source, QVariantMap &target);
bool removeExecutable(quint32 fileId, QVariantMap &properties);
bool removeExecutables(const QSet<quint32> &fileIds, QVariantMap &properties);

} // namespace VT
