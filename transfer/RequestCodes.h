#pragma once

#include <QString>
#include <QtGlobal>

// The vocabulary of the binary request protocol: four-letter request codes,
// fork letters and the names of request outcomes.
namespace VT {

// A request code: its four letters, first letter in the most significant
// byte, so that a big-endian write puts them on the wire in reading order.
constexpr qint32 requestCode(const char (&letters)[5])
{
    return qint32((quint32(quint8(letters[0])) << 24) | (quint32(quint8(letters[1])) << 16)
                  | (quint32(quint8(letters[2])) << 8) | quint32(quint8(letters[3])));
}

// "VaTr", the first word of every header and fixed reply.
constexpr qint32 kProtocolMagic = requestCode("VaTr");

constexpr qint32 BR_SERVER_LOGON_2 = requestCode("F2BL");
constexpr qint32 BR_SERVER_IMAGING_LOGON = requestCode("VTIL");
constexpr qint32 BR_SERVER_SEND_TICKLE = requestCode("VTtk");
constexpr qint32 BR_SERVER_GET_RESTRICTIONS = requestCode("VTgr");
constexpr qint32 BR_SERVER_SEND_IDENTITY = requestCode("FSsi");
constexpr qint32 BR_SERVER_SEND_FS_STATUS = requestCode("ssV2");
constexpr qint32 BR_SERVER_SEND_FULL_STATUS_2 = requestCode("fsV2");
constexpr qint32 BR_GET_KIOSK_FILESET_INFO_LIST = requestCode("FSil");
constexpr qint32 BR_GET_KIOSK_CATEGORY_LIST = requestCode("FKCL");
constexpr qint32 BR_REQUEST_DOWNLOAD_FILE_2 = requestCode("dlFI");
constexpr qint32 BR_REQUEST_FILE_INFO_2 = requestCode("gFIN");
constexpr qint32 BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES = requestCode("dLAF");
constexpr qint32 BR_REQUEST_GET_FS_PROPERTIES_LIST = requestCode("FSpt");
constexpr qint32 BR_SERVER_SEND_SOFTWARE_UPDATE_LIST = requestCode("Fsul");
constexpr qint32 BR_SERVER_SEND_STATUS = requestCode("VTss");
constexpr qint32 BR_REQUEST_DOWNLOAD_FILE = requestCode("dlFi");
constexpr qint32 BR_REQUEST_FILE_INFO = requestCode("gFIn");
constexpr qint32 BR_TORNEL_GET_STATUS = requestCode("VTBg");
constexpr qint32 BR_TORNEL_GET_PREFS = requestCode("VTGP");
constexpr qint32 BR_TORNEL_WRITE_PREFS = requestCode("VTwP");
constexpr qint32 BR_SESSION_INIT = requestCode("FBSI");
constexpr qint32 BR_SESSION_HEARTBEAT = requestCode("FBHB");
constexpr qint32 BR_SERVER_TORNEL_PREFS = requestCode("VTbp");

// Fork letters of file requests.
constexpr char kREQUEST_DATA_FORK = 'D';
constexpr char kREQUEST_RESOURCE_FORK = 'R';
constexpr char kREQUEST_FILESET_CONTAINER = 'F';
constexpr char kREQUEST_USER_MANIFEST = 'M';
constexpr char kREQUEST_IMAGING_MANIFEST = 'I';
constexpr char kREQUEST_FILTER_MANIFEST = 'S';
constexpr char kREQUEST_PROPERTIES_LIST = 'P'; // "FSpt" only

// The user, imaging and smart-filter manifests.
constexpr bool isManifestFork(char fork)
{
    return fork == kREQUEST_USER_MANIFEST || fork == kREQUEST_IMAGING_MANIFEST || fork == kREQUEST_FILTER_MANIFEST;
}

// Two codes that differ at most in bit 0x20 of their last letter ("dlFI" and
// "dlFi", "gFIN" and "gFIn").
constexpr bool sameCodeIgnoringLastLetterCase(qint32 code, qint32 reference)
{
    return (quint32(code) | 0x20u) == (quint32(reference) | 0x20u);
}

// The platform code of this build: 'L'.
char platformCode();

// The name of a request code or fork letter; a null string for any other
// value.
QString knownRequestTypeName(int value);

// Outcome of a download or request attempt: "success", "askAgain", ...; a
// null string for a value without a name.
QString requestStatusName(int value);
QString fileInfoResultName(int value);

// The codes that may travel over the messaging bus.
bool isMessagingBusRequest(int code);

// The server's description of one of its administrative request types
// (gpb_server.AdminRequestType); the enumerator's name for a type without a
// description, empty for a value without a name.
QString adminRequestDescription(int type);
QString adminRequestTypeName(int type);

} // namespace VT

// The known name, or (logged at INFO) "request type %1 not defined. ...".
QString requestTypeName(int value);
