#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// A value kept encrypted with the client's keys under one key of an INI
// file. The file is readable and writable by its owner only from its
// creation on: the key is built into the program, so the encryption hides
// nothing from another reader. Main thread (the files have one writer).
namespace EncryptedIniFile {

// Throws std::runtime_error when the value cannot be encrypted or the file
// cannot be written; the file then keeps its earlier content.
void write(const QString &path, const QString &key, const QVariant &value);

// nullopt when the file cannot be opened for reading; an invalid value when
// it lacks the key; throws std::runtime_error when the value cannot be
// decrypted.
std::optional<QVariant> read(const QString &path, const QString &key);

} // namespace EncryptedIniFile
