#pragma once

#include <QString>
#include <QVariantMap>

// The record the custom-field scanners report for one field, under the
// field's name inside the client record's "CustomFields" entry.
namespace CustomFieldValueRecord {

inline const QString kCustomFields = QStringLiteral("CustomFields");
inline const QString kUpdateTime = QStringLiteral("updateTime"); // UTC, ISO 8601
inline const QString kExitCode = QStringLiteral("exitCode");     // a script's; null for a file value
inline const QString kValue = QStringLiteral("value");           // absent when the script failed
inline const QString kStatus = QStringLiteral("status");

// Values of "status".
constexpr int kAccepted = 0;
constexpr int kScriptFailed = 1;
constexpr int kConversionFailed = 2;
constexpr int kNotAcceptable = 3;

// A record holding only "updateTime", the current time.
QVariantMap started();

} // namespace CustomFieldValueRecord
