/*
 * Maps protocol numbers to names and descriptions through constant tables, searched from the top
 * at each call. Request codes, status values and file info results share one lookup helper, which
 * answers a miss with a null string; requestTypeName turns that null into a logged fallback text.
 * Administrative types have their own table of descriptions and fall back on the names in the
 * protobuf enum. The tables are read-only, so the lookups need no order of calls.
 */
#include "transfer/RequestCodes.h"

#include "core/Log.h"
#include "vantrell/vt_gpb/VTServerMessages.pb.h"

#include <QCoreApplication>

#include <algorithm>

#include <iterator>

namespace VT {

namespace {

struct NamedValue
{
    int value;
    const char *name;
};

// Four-letter codes and fork letters can share this table because their values can't collide: a
// fork letter is below 128 ('D' is 68), while a code has its first letter in the top byte ("VTtk"
// is 0x5654746B). A code without a row here is reported by requestTypeName as not defined.
constexpr NamedValue kRequestNames[] = {
    {BR_SERVER_LOGON_2, "BR_SERVER_LOGON_2"},
    {BR_SERVER_IMAGING_LOGON, "BR_SERVER_IMAGING_LOGON"},
    {BR_SERVER_SEND_TICKLE, "BR_SERVER_SEND_TICKLE"},
    {BR_SERVER_GET_RESTRICTIONS, "BR_SERVER_GET_RESTRICTIONS"},
    {BR_SERVER_SEND_IDENTITY, "BR_SERVER_SEND_IDENTITY"},
    {BR_SERVER_SEND_FS_STATUS, "BR_SERVER_SEND_FS_STATUS"},
    {BR_SERVER_SEND_FULL_STATUS_2, "BR_SERVER_SEND_FULL_STATUS_2"},
    {BR_GET_KIOSK_FILESET_INFO_LIST, "BR_GET_KIOSK_FILESET_INFO_LIST"},
    {BR_GET_KIOSK_CATEGORY_LIST, "BR_GET_KIOSK_CATEGORY_LIST"},
    {BR_REQUEST_DOWNLOAD_FILE_2, "BR_REQUEST_DOWNLOAD_FILE_2"},
    {BR_REQUEST_FILE_INFO_2, "BR_REQUEST_FILE_INFO_2"},
    {BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES, "BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES"},
    {BR_REQUEST_GET_FS_PROPERTIES_LIST, "BR_REQUEST_GET_FS_PROPERTIES_LIST"},
    {BR_SERVER_SEND_SOFTWARE_UPDATE_LIST, "BR_SERVER_SEND_SOFTWARE_UPDATE_LIST"},
    {BR_SERVER_SEND_STATUS, "BR_SERVER_SEND_STATUS"},
    {BR_REQUEST_DOWNLOAD_FILE, "BR_REQUEST_DOWNLOAD_FILE"},
    {BR_REQUEST_FILE_INFO, "BR_REQUEST_FILE_INFO"},
    {BR_TORNEL_GET_STATUS, "BR_TORNEL_GET_STATUS"},
    {BR_TORNEL_GET_PREFS, "BR_TORNEL_GET_PREFS"},
    {BR_TORNEL_WRITE_PREFS, "BR_TORNEL_WRITE_PREFS"},
    {BR_SESSION_INIT, "BR_SESSION_INIT"},
    {BR_SESSION_HEARTBEAT, "BR_SESSION_HEARTBEAT"},
    {BR_SERVER_TORNEL_PREFS, "BR_SERVER_TORNEL_PREFS"},
    {kREQUEST_DATA_FORK, "kREQUEST_DATA_FORK"},
    {kREQUEST_RESOURCE_FORK, "kREQUEST_RESOURCE_FORK"},
    {kREQUEST_FILESET_CONTAINER, "kREQUEST_FILESET_CONTAINER"},
    {kREQUEST_USER_MANIFEST, "kREQUEST_USER_MANIFEST"},
    {kREQUEST_IMAGING_MANIFEST, "kREQUEST_IMAGING_MANIFEST"},
    {kREQUEST_FILTER_MANIFEST, "kREQUEST_FILTER_MANIFEST"},
};

// The values have gaps: 1 and -8 have no row and give a null string. Some names just spell the
// number, such as "minus6" for -6.
constexpr NamedValue kRequestStatusNames[] = {
    {0, "success"},           {13, "cannotLoadData"},    {128, "separator"}, {129, "askAgain"}, {130, "commsError"},
    {131, "couldNotConnect"}, {132, "crcError"},         {-1, "minus1"},     {-6, "minus6"},    {-7, "minus7"},
    {-9, "minus9"},           {-10, "connectionClosed"}, {-11, "undefined"},
};

// Numbered apart from the status table above: 0 is "undefined" here but "success" there, and 1 is
// "success" here but has no name there. A value must go to the lookup of its own kind.
constexpr NamedValue kFileInfoResultNames[] = {
    {0, "undefined"}, {1, "success"}, {2, "askAgain"}, {3, "notFoundYet"}, {4, "notFound"}, {5, "commsError"},
};

// Codes must match in full, letter case included: "dlFI" is on the list, "dlFi" is not.
constexpr qint32 kMessagingBusRequests[] = {
    BR_SERVER_GET_RESTRICTIONS,     BR_REQUEST_DOWNLOAD_FILE_2,
    BR_SERVER_SEND_FULL_STATUS_2,   BR_SERVER_SEND_FS_STATUS,
    BR_SERVER_SEND_TICKLE,          BR_SERVER_SEND_SOFTWARE_UPDATE_LIST,
    BR_GET_KIOSK_FILESET_INFO_LIST, BR_SERVER_SEND_IDENTITY,
    BR_SERVER_IMAGING_LOGON,        BR_SERVER_LOGON_2,
    BR_GET_KIOSK_CATEGORY_LIST,
};

struct AdminDescription
{
    int type;
    const char *text;
    // Tells adminRequestDescription whether to look the text up in the installed translations or
    // return it as written.
    bool translated;
};

// QT_TRANSLATE_NOOP leaves the literal unchanged and only marks it for Qt's string extraction,
// since a constexpr table can't hold a translated string. A marked row also needs true in its last
// field, and its context must stay "QObject" to match the lookup in adminRequestDescription.
// Numbers may be left out: 3 has no row and goes to the enum lookup.
constexpr AdminDescription kAdminDescriptions[] = {
    {1, "administrator pre logon information fetch", false},
    {2, "administrator logon", false},
    {4, "set preferences", false},
    {6, QT_TRANSLATE_NOOP("QObject", "schedule LDAP extraction"), true},
    {7, QT_TRANSLATE_NOOP("QObject", "set/remove wipe flag"), true},
    {14, "request to revert model", false},
    {15, "revert server model start", false},
    {16, "server status requested", false},
    {17, "request the server's logfile", false},
    {22, "create new users from auto add", false},
    {23, "create new users from a list", false},
    {24, "modify a specific user", false},
    {25, "duplicate specific user(s)", false},
    {26, "change client state", false},
    {27, "change management mode", false},
    {28, "move clients/groups/clones", false},
    {29, "delete clients/groups/clones", false},
    {30, "create clone(s) of an existing object(s)", false},
    {31, "delete associations", false},
    {32, "create new associations", false},
    {33, "modify associations", false},
    {34, "update sub-associations", false},
    {36, "delete imaging associations", false},
    {37, "create new imaging associations", false},
    {38, "set fileset dependencies", false},
    {39, "Smart Filter Check", false},
    {40, "execute smart filter rebuild", false},
    {41, "merge auto updates from LDAP", false},
    {45, "set kiosk categories", false},
    {46, "read smart filter data", false},
    {48, "refresh smart group", false},
    {49, "refresh all smart groups", false},
    {50, "modify a clone object", false},
    {51, "create a new group", false},
    {52, "modify a group", false},
    {55, "duplicate fileset", false},
    {56, "new fileset group", false},
    {57, "Get All Filesets", false},
    {58, "batch create new fileset", false},
    {59, "fileset creation completed", false},
    {61, "delete fileset", false},
    {63, "delete fileset group", false},
    {64, "modify a fileset or fileset group", false},
    {65, "get fileset group info", false},
    {68, "fileset change group", false},
    {71, "batch creation of files and folder for a fileset", false},
    {72, "Merge Folders", false},
    {74, "set fileset properties", false},
    {77, "New Folder", false},
    {78, "Delete Folder", false},
    {80, "get folder info", false},
    {81, "find folder name", false},
    {82, "change folder", false},
    {83, "set folder attributes", false},
    {84, "set attributes for multiple files", false},
    {85, "set multi-file ownership", false},
    {86, "set multi-file verification", false},
    {87, "new file object", false},
    {89, "get file object data", false},
    {90, "delete a single file object", false},
    {96, "modify a single file object", false},
    {97, "move files to another parent/fileset", false},
    {98, "set file object attributes", false},
    {99, "set file object verification", false},
    {100, "get file info", false},
    {101, "Get All Associations", false},
    {102, "Get All Imaging Associations", false},
    {103, "set filesets/groups permissions", false},
    {104, "set clients/groups admin permissions", false},
    {105, "get items admin permissions", false},
    {106, "get item permissions for current admin connection", false},
    {107, QT_TRANSLATE_NOOP("QObject", "get iOS fileset report"), true},
    {108, QT_TRANSLATE_NOOP("QObject", "schedule evaluation of smart groups after an auto enrollment"), true},
    {109, "convert smart group to standard group", false},
    {111, "restart MDM apache server", false},
    {112, "lock/unlock client", false},
    {115, "clear fileset status", false},
    {116, QT_TRANSLATE_NOOP("QObject", "get fileset report"), true},
    {117, "get all client statistics", false},
    {118, "get 'short' user stats from server", false},
    {119, "get user stats from server", false},
};

// Taking the table by reference keeps its array length, so one range-for serves tables of
// different sizes. If two rows held the same value, the first would win.
template<typename Table>
QString nameIn(const Table &table, int value)
{
    for (const NamedValue &row : table) {
        if (row.value == value)
            return QString::fromLatin1(row.name);
    }
    // Null, not just empty, because requestTypeName tests isNull() to detect a miss.
    return QString();
}

} // namespace

char platformCode()
{
    return 'L';
}

QString knownRequestTypeName(int value)
{
    return nameIn(kRequestNames, value);
}

QString requestStatusName(int value)
{
    return nameIn(kRequestStatusNames, value);
}

QString fileInfoResultName(int value)
{
    return nameIn(kFileInfoResultNames, value);
}

bool isMessagingBusRequest(int code)
{
    return std::find(std::begin(kMessagingBusRequests), std::end(kMessagingBusRequests), code)
           != std::end(kMessagingBusRequests);
}

QString adminRequestTypeName(int type)
{
    // The descriptor belongs to the generated protobuf code and is not freed here.
    // FindValueByNumber gives null for a number that the enum doesn't define, hence the test
    // before name() is read.
    const google::protobuf::EnumValueDescriptor *value =
        gpb_server::AdminRequestType_descriptor()->FindValueByNumber(type);
    return value ? QString::fromStdString(std::string(value->name())) : QString(QLatin1String(""));
}

QString adminRequestDescription(int type)
{
    for (const AdminDescription &row : kAdminDescriptions) {
        if (row.type != type)
            continue;
        // The translation is looked up at each call, so it follows the translators installed at
        // that moment; without a match translate() returns the source text.
        return row.translated ? QCoreApplication::translate("QObject", row.text) : QString::fromLatin1(row.text);
    }
    return adminRequestTypeName(type);
}

} // namespace VT

QString requestTypeName(int value)
{
    QString name = VT::knownRequestTypeName(value);
    if (name.isNull()) {
        // The number goes in as decimal: 5 gives "request type 5 not defined. ...". This text
        // replaces the null, so a caller that must detect an unknown value needs
        // VT::knownRequestTypeName instead.
        name =
            QStringLiteral("request type %1 not defined. If DB access needed by a new request, then put in needsDB()")
                .arg(value);
        // Runs at every call with an unknown value, as nothing here remembers earlier misses.
        VT_LOG(VT::Log::Info, name);
    }
    return name;
}
