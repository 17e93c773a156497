/*
 * Pins the request codes, their names and the routing decision against tables written out by hand,
 * kCodes and kRoutes. The table codes are rebuilt from their four letters by codeOf, so a changed
 * enumerator shows up as a mismatch. The routing tests put table rows through a RequestRouting
 * object while its switch is flipped, and the others compare names and descriptions for known and
 * unknown numbers. Log output is part of what is checked, so a LogCapture has to exist before the
 * call whose INFO line is expected.
 */
#include "testing/LogCapture.h"
#include "transfer/RequestCodes.h"
#include "transfer/RequestRouting.h"
#include "transfer/TornelRequest.h"

#include <gtest/gtest.h>

namespace {

using VT::requestCode;

// The whole code table: name, routing set ('s' server, 't' Tornel, 'd'
// download, 'c' Tornel control, '-' none) and whether the bus may carry it.
struct CodeRow
{
    // Exactly four characters are read by codeOf, which does not check the length.
    const char *letters;
    const char *name;
    char set;
    bool bus;
};

// The sizes of the routing sets are summed against this table, so a code added to a set needs a
// row here too. Letter case matters: dlFI and dlFi are two codes, one allowed on the bus and one
// not.
constexpr CodeRow kCodes[] = {
    {"F2BL", "BR_SERVER_LOGON_2", 's', true},
    {"VTIL", "BR_SERVER_IMAGING_LOGON", 's', true},
    {"VTtk", "BR_SERVER_SEND_TICKLE", 's', true},
    {"VTgr", "BR_SERVER_GET_RESTRICTIONS", 's', true},
    {"FSsi", "BR_SERVER_SEND_IDENTITY", 's', true},
    {"ssV2", "BR_SERVER_SEND_FS_STATUS", 's', true},
    {"fsV2", "BR_SERVER_SEND_FULL_STATUS_2", 's', true},
    {"FSil", "BR_GET_KIOSK_FILESET_INFO_LIST", 's', true},
    {"FKCL", "BR_GET_KIOSK_CATEGORY_LIST", 's', true},
    {"dlFI", "BR_REQUEST_DOWNLOAD_FILE_2", 'd', true},
    {"gFIN", "BR_REQUEST_FILE_INFO_2", 't', false},
    {"dLAF", "BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES", 't', false},
    {"FSpt", "BR_REQUEST_GET_FS_PROPERTIES_LIST", 't', false},
    {"Fsul", "BR_SERVER_SEND_SOFTWARE_UPDATE_LIST", 's', true},
    {"VTss", "BR_SERVER_SEND_STATUS", 's', false},
    {"dlFi", "BR_REQUEST_DOWNLOAD_FILE", 'd', false},
    {"gFIn", "BR_REQUEST_FILE_INFO", 't', false},
    {"VTBg", "BR_TORNEL_GET_STATUS", 'c', false},
    {"VTGP", "BR_TORNEL_GET_PREFS", 'c', false},
    {"VTwP", "BR_TORNEL_WRITE_PREFS", 'c', false},
    {"FBSI", "BR_SESSION_INIT", 'c', false},
    {"FBHB", "BR_SESSION_HEARTBEAT", 'c', false},
    {"VTbp", "BR_SERVER_TORNEL_PREFS", '-', false},
};

// Packs four letters with the first in the highest byte: "F2BL" is 46 32 42 4C in hex and gives
// 0x4632424C. The cast to quint8 keeps a negative char from spreading its sign bits over the
// higher bytes, and the shifts are unsigned so that a large first letter cannot overflow a signed
// int.
qint32 codeOf(const char *letters)
{
    return qint32(quint32(quint8(letters[0])) << 24 | quint32(quint8(letters[1])) << 16
                  | quint32(quint8(letters[2])) << 8 | quint32(quint8(letters[3])));
}

TEST(RequestCodes, EveryCodeHasItsNameSetAndBusFlag)
{
    const RequestRouting::CodeSets &sets = RequestRouting::requestCodeSets();
    int inSets = 0;
    for (const CodeRow &row : kCodes) {
        SCOPED_TRACE(row.letters);
        const qint32 code = codeOf(row.letters);
        EXPECT_EQ(VT::knownRequestTypeName(code), QLatin1String(row.name));
        EXPECT_EQ(VT::isMessagingBusRequest(code), row.bus);
        // Comparing all four sets with one letter also shows that they do not overlap: a code in
        // two sets fails at the one its row does not name.
        EXPECT_EQ(sets.serverRequests.contains(code), row.set == 's');
        EXPECT_EQ(sets.tornelRequests.contains(code), row.set == 't');
        EXPECT_EQ(sets.downloadRequests.contains(code), row.set == 'd');
        EXPECT_EQ(sets.tornelControlRequests.contains(code), row.set == 'c');
        // The bool adds 0 or 1, so the sum ends at 22 for the 23 rows, VTbp being the one outside
        // the sets.
        inSets += row.set != '-';
    }
    // No code outside the table in any set.
    EXPECT_EQ(sets.serverRequests.size() + sets.tornelRequests.size() + sets.downloadRequests.size()
                  + sets.tornelControlRequests.size(),
              inSets);
    // Ties requestCode to a written-out number, independent of codeOf above.
    EXPECT_EQ(requestCode("F2BL"), 0x4632424C);
    EXPECT_EQ(VT::kProtocolMagic, 0x56615472);
}

// Fork letters go through the same lookup as request codes, as small numbers such as 'D' = 68, so
// that lookup has to know both kinds.
TEST(RequestCodes, ForkLettersAndOutcomesAreNamed)
{
    const std::pair<int, const char *> forks[] = {
        {'D', "kREQUEST_DATA_FORK"},     {'R', "kREQUEST_RESOURCE_FORK"},    {'F', "kREQUEST_FILESET_CONTAINER"},
        {'M', "kREQUEST_USER_MANIFEST"}, {'I', "kREQUEST_IMAGING_MANIFEST"}, {'S', "kREQUEST_FILTER_MANIFEST"},
    };
    for (const auto &[fork, name] : forks)
        EXPECT_EQ(VT::knownRequestTypeName(fork), QLatin1String(name));
    // isNull is stricter than isEmpty: an empty but non-null string would fail here.
    EXPECT_TRUE(VT::knownRequestTypeName('P').isNull());

    const std::pair<int, const char *> outcomes[] = {
        {0, "success"},           {13, "cannotLoadData"},    {128, "separator"}, {129, "askAgain"}, {130, "commsError"},
        {131, "couldNotConnect"}, {132, "crcError"},         {-1, "minus1"},     {-6, "minus6"},    {-7, "minus7"},
        {-9, "minus9"},           {-10, "connectionClosed"}, {-11, "undefined"},
    };
    for (const auto &[value, name] : outcomes)
        EXPECT_EQ(VT::requestStatusName(value), QLatin1String(name)) << value;
    // Gaps and edges of the numbering: -2, 1 and 5 lie between named values, 133 and -12 just past
    // the ends.
    for (int unnamed : {5, -2, 1, 133, -12})
        EXPECT_TRUE(VT::requestStatusName(unnamed).isNull()) << unnamed;

    const char *infoNames[] = {"undefined", "success", "askAgain", "notFoundYet", "notFound", "commsError"};
    // The array index is the value, so the order of infoNames is the numbering; 6 and -1 are the
    // first values outside it.
    for (int value = 0; value < 6; ++value)
        EXPECT_EQ(VT::fileInfoResultName(value), QLatin1String(infoNames[value]));
    EXPECT_TRUE(VT::fileInfoResultName(6).isNull());
    EXPECT_TRUE(VT::fileInfoResultName(-1).isNull());
}

// For a code without a name, requestTypeName returns an explanatory text and writes the same text
// as an INFO line. The known code looked up afterwards must add no line, which is why the count is
// still 1.
TEST(RequestCodes, AnUnknownCodeGetsALoggedExplanationAsItsName)
{
    vttest::LogCapture log;
    const QString expected = QStringLiteral(
        "request type 305419896 not defined. If DB access needed by a new request, then put in needsDB()");
    EXPECT_EQ(requestTypeName(305419896), expected);
    EXPECT_EQ(log.messages(QStringLiteral("INFO")), QStringList{expected});
    EXPECT_EQ(requestTypeName(VT::BR_SERVER_SEND_TICKLE), QStringLiteral("BR_SERVER_SEND_TICKLE"));
    EXPECT_EQ(log.messages(QStringLiteral("INFO")).size(), 1);
}

// The types are given as plain numbers, so a renumbered enumerator shows up as a wrong
// description.
TEST(RequestCodes, AdminDescriptionsFallBackToTheEnumeratorName)
{
    EXPECT_EQ(VT::adminRequestDescription(1), QStringLiteral("administrator pre logon information fetch"));
    EXPECT_EQ(VT::adminRequestDescription(116), QStringLiteral("get fileset report"));
    EXPECT_EQ(VT::adminRequestDescription(118), QStringLiteral("get 'short' user stats from server"));
    // Type 3 has no description but a name; 9999 has neither.
    EXPECT_EQ(VT::adminRequestDescription(3), QStringLiteral("VTS_ADMIN_GET_PREFERENCES"));
    EXPECT_TRUE(VT::adminRequestDescription(9999).isEmpty());
}

// Destination per (code, fork) with routing off; with routing on every row
// goes to the Tornel.
struct RouteRow
{
    const char *letters;
    char fork;
    RequestRouting::Destination off;
};

// For the download codes the fork decides while routing is off: 'M', 'I' and 'S' go to the server,
// 'D', 'R' and 'F' to the Tornel. The unknown code xxxx and VTbp, which is in no set, fall to the
// server.
constexpr RouteRow kRoutes[] = {
    {"dlFI", 'M', RequestRouting::Server}, {"dlFI", 'I', RequestRouting::Server}, {"dlFI", 'S', RequestRouting::Server},
    {"dlFI", 'D', RequestRouting::Tornel}, {"dlFI", 'R', RequestRouting::Tornel}, {"dlFI", 'F', RequestRouting::Tornel},
    {"dlFi", 'M', RequestRouting::Server}, {"dlFi", 'D', RequestRouting::Tornel}, {"gFIN", 0, RequestRouting::Tornel},
    {"dLAF", 'D', RequestRouting::Tornel}, {"FSpt", 'P', RequestRouting::Tornel}, {"gFIn", 'D', RequestRouting::Tornel},
    {"VTtk", 0, RequestRouting::Server},   {"F2BL", 0, RequestRouting::Server},   {"ssV2", 0, RequestRouting::Server},
    {"FSil", 0, RequestRouting::Server},   {"VTss", 0, RequestRouting::Server},   {"VTBg", 0, RequestRouting::Server},
    {"VTbp", 0, RequestRouting::Server},   {"xxxx", 'M', RequestRouting::Server},
};

TEST(RequestRouting, DestinationsWithRoutingOffAndOn)
{
    RequestRouting routing;
    // The second false shows that switching off brings back the first answers and that nothing
    // sticks from the time it was on.
    for (bool active : {false, true, false}) {
        routing.setTornelRoutingActive(active);
        for (const RouteRow &row : kRoutes) {
            // Fork 0 would put a NUL character into the trace text, so it is shown as '0'.
            SCOPED_TRACE(std::string(row.letters) + " fork " + (row.fork ? row.fork : '0') + (active ? " on" : " off"));
            TornelRequest request;
            request.requestType = codeOf(row.letters);
            request.fork = quint8(row.fork);
            const RequestRouting::Destination expected = active ? RequestRouting::Tornel : row.off;
            EXPECT_EQ(routing.destinationForRequest(request), expected);
            // Both entry points must agree, whether code and fork come inside a request or as
            // arguments.
            EXPECT_EQ(routing.destinationForDownload(request.requestType, row.fork), expected);
        }
    }
    // The code alone: a download code goes to the default destination.
    EXPECT_EQ(routing.destinationFor(VT::BR_REQUEST_DOWNLOAD_FILE_2), RequestRouting::Server);
}

// Four calls give three lines, because the second true in a row adds none. In the logged text
// destination 1 is the server and 0 the Tornel. The capture is created before the routing object,
// so a line written during construction would be counted too.
TEST(RequestRouting, SwitchingLogsOnlyRealChanges)
{
    vttest::LogCapture log;
    RequestRouting routing;
    routing.setTornelRoutingActive(false);
    routing.setTornelRoutingActive(true);
    routing.setTornelRoutingActive(true);
    EXPECT_EQ(routing.defaultDestination(), RequestRouting::Tornel);
    routing.setTornelRoutingActive(false);
    EXPECT_EQ(routing.defaultDestination(), RequestRouting::Server);
    EXPECT_EQ(log.messages(QStringLiteral("INFO")),
              (QStringList{QStringLiteral("RequestRouting: tornelRoutingActive=0 defaultDestination=1"),
                           QStringLiteral("RequestRouting: tornelRoutingActive=1 defaultDestination=0"),
                           QStringLiteral("RequestRouting: tornelRoutingActive=0 defaultDestination=1")}));
}

} // namespace
