#pragma once

#include <QByteArray>
#include <QVariant>

// Values that the daemon keeps encrypted in its own files (custom-field
// definitions and cached custom-field values): the JSON form of the value,
// AES-256-CBC with the client's symmetric key; older data may be sealed with
// the client's RSA key instead. Safe from any thread.

// Throws std::runtime_error when the key cannot be loaded or the cipher
// fails.
QByteArray encryptWithVtcldKey(const QVariant &value);

// Decrypts with the symmetric key; when that fails (also when the key cannot
// be loaded) it logs at INFO and decrypts with the RSA key, whose errors are
// thrown (std::runtime_error). A symmetric result that is no JSON value (a
// wrong key passes the padding check now and then) is also tried with the RSA
// key, and kept when that fails.
QVariant decryptWithVtcldKeys(const QByteArray &data);
