/*
 * Turns text fields, a serialised message, PEM data or files into a SharedHttpData that a request
 * can send. The form-data builders create a QHttpMultiPart, append in-memory parts through
 * dataPart and file parts through appendFilePart, and wrap the result, so the order of the append
 * calls is the order on the wire. The two CSV builders use no multipart and hand over a QFile
 * through csvBody. File contents are read from the device when the request is sent, not when the
 * body is built.
 */
#include "network/UploadBodies.h"

#include "core/Log.h"
#include "security/CertAndPKey.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QHttpPart>
#include <QNetworkRequest>

#include <google/protobuf/message.h>

namespace {

const QByteArray kOctetStream = QByteArrayLiteral("application/octet-stream");

QHttpPart dataPart(const QByteArray &disposition, const QByteArray &body, const QByteArray &contentType)
{
    QHttpPart part;
    // An empty type leaves the header out altogether, as the text fields of the service account
    // form need.
    if (!contentType.isEmpty())
        part.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    part.setRawHeader(QByteArrayLiteral("Content-Disposition"), disposition);
    part.setBody(body);
    return part;
}

// For "file" and "payload.bin" the value is form-data; name="file"; filename="payload.bin".
QByteArray fileDisposition(const char *name, const QString &fileName)
{
    return QByteArrayLiteral("form-data; name=\"") + name + QByteArrayLiteral("\"; filename=\"") + fileName.toUtf8()
           + '"';
}

// Appends the file as a part; false (and nothing appended) when it cannot be opened.
bool appendFilePart(QHttpMultiPart *multiPart, const char *name, const QString &path)
{
    // The multipart is the parent because QHttpPart keeps only a pointer to its device: the file
    // has to live as long as the multipart that reads it.
    auto *file = new QFile(path, multiPart);
    if (!file->open(QIODevice::ReadOnly)) {
        // Deleting the child also takes it out of the parent's list, so the multipart is left as
        // it was.
        delete file;
        return false;
    }
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentTypeHeader, kOctetStream);
    part.setRawHeader(QByteArrayLiteral("Content-Disposition"), fileDisposition(name, QFileInfo(path).fileName()));
    part.setBodyDevice(file);
    multiPart->append(part);
    return true;
}

SharedHttpData csvBody(const char *operation, const QString &path)
{
    auto *file = new QFile(path);
    if (!file->open(QIODevice::ReadOnly))
        VT_LOG(VT::Log::Fatal, QStringLiteral("[%1] Error opening file %2").arg(QLatin1String(operation), path));
    return SharedHttpData(file, QByteArrayLiteral("text/csv"));
}

} // namespace

SharedHttpData makeMessageUpload(const QString &filePath, const google::protobuf::Message &message)
{
    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    multiPart->append(dataPart(QByteArrayLiteral("form-data; name=\"gpb\""),
                               QByteArray::fromStdString(message.SerializeAsString()), kOctetStream));
    // The result is not checked: with a path that cannot be opened, the body is the same as with
    // an empty path.
    if (!filePath.isEmpty())
        appendFilePart(multiPart, "file-contents", filePath);
    return SharedHttpData(multiPart);
}

SharedHttpData makeFileUpload(const QString &filePath)
{
    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    appendFilePart(multiPart, "file", filePath);
    return SharedHttpData(multiPart);
}

SharedHttpData makeServiceAccountKeyUpload(const QString &name, const QString &privateKeyPath, const QString &clientId,
                                           const QString &keyId)
{
    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    // An empty string still makes a part, with an empty body, so these three fields are present in
    // the form whatever their values.
    multiPart->append(dataPart(QByteArrayLiteral("form-data; name=\"name\""), name.toUtf8(), QByteArray()));
    multiPart->append(dataPart(QByteArrayLiteral("form-data; name=\"client_id\""), clientId.toUtf8(), QByteArray()));
    multiPart->append(dataPart(QByteArrayLiteral("form-data; name=\"key_id\""), keyId.toUtf8(), QByteArray()));
    // An empty path is no error and is not logged. After a failed open the text parts are still
    // returned.
    if (!privateKeyPath.isEmpty() && !appendFilePart(multiPart, "private_key", privateKeyPath))
        VT_LOG(
            VT::Log::Fatal,
            QStringLiteral("[makeServiceAccountKeyUpload] failed to open the private key file %1").arg(privateKeyPath));
    return SharedHttpData(multiPart);
}

SharedHttpData makeCertificateUpload(const CertAndPKey &certificate)
{
    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    multiPart->append(dataPart(QByteArrayLiteral("form-data; name=\"key.pem\"; filename=\"key.pem\""),
                               certificate.key().toPem(), kOctetStream));
    multiPart->append(dataPart(QByteArrayLiteral("form-data; name=\"cert.pem\"; filename=\"cert.pem\""),
                               certificate.chainPem(), kOctetStream));
    return SharedHttpData(multiPart);
}

SharedHttpData prepareClassroomImportOneToOneMappings(const QString &csvPath)
{
    return csvBody("prepareClassroomImportOneToOneMappings", csvPath);
}

SharedHttpData prepareClassroomImportCartsMappings(const QString &csvPath)
{
    return csvBody("prepareClassroomImportCartsMappings", csvPath);
}
