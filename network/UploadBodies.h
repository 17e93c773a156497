#pragma once

#include "network/SharedHttpData.h"

#include <QString>

namespace google::protobuf {
class Message;
}
class CertAndPKey;

// Request bodies of the administration side's uploads, as form-data
// multiparts or a CSV file. File parts read from a file that the multipart
// owns, opened read-only when the body is built; a file that cannot be
// opened is left out.

// "gpb": the serialised message; "file-contents": the file, when a path is given.
SharedHttpData makeMessageUpload(const QString &filePath, const google::protobuf::Message &message);
// "file": the file.
SharedHttpData makeFileUpload(const QString &filePath);
// "name", "client_id", "key_id" as texts, then "private_key": the key file
// when a path is given (a file that cannot be opened is logged).
SharedHttpData makeServiceAccountKeyUpload(const QString &name, const QString &privateKeyPath, const QString &clientId,
                                           const QString &keyId);
// "key.pem": the private key in PEM without pass phrase; "cert.pem": the
// certificate's PEM followed by each chain certificate's.
SharedHttpData makeCertificateUpload(const CertAndPKey &certificate);
// The CSV file as the body, "text/csv"; the device is handed over even when
// it could not be opened (logged), so the send fails instead of going empty.
SharedHttpData prepareClassroomImportOneToOneMappings(const QString &csvPath);
SharedHttpData prepareClassroomImportCartsMappings(const QString &csvPath);
