#include "transfer/FilesetPropertiesDownload.h"
#include "transfer/tests/DownloadFixture.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

using namespace transfertest;

// Keeps the order of the requests, so an index into the result is also the index of the request. A
// payload that fails to parse is reported but still appended, which keeps later indexes aligned.
// EXPECT is used because gtest's ASSERT macros cannot return from a function that has a result.
QList<gpb_client::FilesetStatus> sentStatuses(const QList<vttest::BinaryRequestRecord> &requests)
{
    QList<gpb_client::FilesetStatus> statuses;
    for (const vttest::BinaryRequestRecord &r : requests) {
        gpb_client::FilesetStatus status;
        EXPECT_TRUE(status.ParseFromString(r.payload.toStdString()));
        statuses.append(status);
    }
    return statuses;
}

// A "FSpt" answer: the 44-byte header announcing the list, then the list.
QJsonObject propertiesAnswer(const gpb_server::FilesetPropertiesList &list)
{
    return vttest::BinaryProtocolStandin::replyAnswer(QStringLiteral("FSpt"), 2,
                                                      QByteArray::fromStdString(list.SerializeAsString()));
}

// The returned pointer belongs to the list and lets the caller set further fields in the same
// statement. Leaving askagainlater unset here matters: the result codes tested further down differ
// between unset and explicitly false.
gpb_server::FilesetProperty *property(gpb_server::FilesetPropertiesList &list, quint32 id, bool found)
{
    gpb_server::FilesetProperty *p = list.add_fs_property();
    p->set_id(id);
    p->set_version(1);
    p->set_found(found);
    return p;
}

class StatusReportsTest : public DownloadFixture
{
protected:
    void SetUp() override
    {
        DownloadFixture::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check the lines below would go on to use a fixture that is half built.
        if (HasFatalFailure())
            return;
        // The upper and lower 32 bits get different values, so a test can tell which header field
        // carries which half: userId must be 42 and param4 must be 3.
        m_connection->setUserIdForTest((quint64(3) << 32) | 42u);
        m_connection->setUserAllowed(true);
    }
    // Takes the ssV2 answers in the order they are to be given; fsV2, the full status, gets an
    // acknowledgement so that tests can send one without queuing it themselves.
    void answerStatuses(const QJsonArray &answers)
    {
        useStore(*m_server,
                 {{QStringLiteral("ssV2"), answers}, {QStringLiteral("fsV2"), QJsonArray{statusAnswer(7, 0, "fsV2")}}});
    }
};

TEST_F(StatusReportsTest, AStatusCarriesTheCatalogsFieldsAndTheReplySetsTheStanding)
{
    // The install type and the default selection are not arguments of the send. They have to be
    // looked up in the catalog by revision 31, so both entries are made before the call.
    m_catalog.installTypes.insert(31, 2);
    m_catalog.notSelected.insert(31);
    answerStatuses({statusAnswer(9, 2)});
    EXPECT_TRUE(m_connection->sendFilesetStatusImpl(2, 31, 4, 50, 8, false)) << qPrintable(m_log.text());

    const QList<vttest::BinaryRequestRecord> requests = requestsOf(QStringLiteral("ssV2"));
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject &h = requests[0].fields;
    EXPECT_EQ(h.value(QStringLiteral("userId")).toInt(), 42);
    EXPECT_EQ(h.value(QStringLiteral("param4")).toInt(), 3);
    EXPECT_EQ(h.value(QStringLiteral("param1")).toInt(), requests[0].payload.size());
    EXPECT_EQ(h.value(QStringLiteral("platform")).toInt(), 0);
    const gpb_client::FilesetStatus status = sentStatuses(requests).first();
    EXPECT_EQ(status.fs_revision_id(), 31u);
    EXPECT_EQ(status.status(), 2);
    EXPECT_EQ(status.percentage(), 50);
    EXPECT_EQ(status.version(), 4u);
    EXPECT_EQ(status.installtype(), 2);
    EXPECT_FALSE(status.is_selected_by_default());
    EXPECT_EQ(status.trigger_association_id(), 8u);
    EXPECT_FALSE(status.has_thetime());
    // Standing 2: archived and no longer allowed.
    EXPECT_TRUE(m_connection->isArchived());
    EXPECT_FALSE(m_connection->isAllowed());

    // In imaging mode nothing is sent.
    m_connection->initialize(true, 5, nullptr);
    // Status 3 differs from the 2 sent before, so the missing request cannot be put down to the
    // suppression of repeated statuses. The call still reports success.
    EXPECT_TRUE(m_connection->sendFilesetStatusImpl(3, 31, 4, 0, 0, false));
    EXPECT_EQ(requestsOf(QStringLiteral("ssV2")).size(), 1);
}

TEST_F(StatusReportsTest, TheSameStatusIsSentOnceUnlessItCarriesScriptResults)
{
    answerStatuses({statusAnswer()});
    EXPECT_TRUE(m_connection->sendFilesetStatusImpl(4, 31, 1, 0, 0, false));
    // The repeat returns true without a request, so true means that nothing is left to deliver,
    // not that something was sent.
    EXPECT_TRUE(m_connection->sendFilesetStatusImpl(4, 31, 1, 0, 0, false));
    EXPECT_EQ(requestsOf(QStringLiteral("ssV2")).size(), 1);

    gpb_client::FilesetScriptStatus script;
    script.set_file_id(5);
    // Scripts are keyed by revision, so 32 has results and 31 has none. Both sends for 32 go out,
    // which makes three requests with the one for 31, and index 2 is the repeat.
    m_catalog.scripts[32].append(script);
    EXPECT_TRUE(m_connection->sendFilesetStatusImpl(4, 32, 1, 0, 0, false));
    EXPECT_TRUE(m_connection->sendFilesetStatusImpl(4, 32, 1, 0, 0, false));
    const QList<gpb_client::FilesetStatus> sent = sentStatuses(requestsOf(QStringLiteral("ssV2")));
    ASSERT_EQ(sent.size(), 3);
    ASSERT_EQ(sent[2].scripts_size(), 1);
    EXPECT_EQ(sent[2].scripts(0).file_id(), 5u);

    // A full status replaces what counts as sent.
    gpb_client::FilesetStatusList full;
    gpb_client::FilesetStatus *entry = full.add_filesetstatus();
    entry->set_fs_revision_id(40);
    entry->set_status(4);
    EXPECT_TRUE(m_connection->sendFullStatus(full));
    // 31 and 32 were recorded by the single sends and are gone now that the full list holds just
    // 40. That is why the status for 31, suppressed earlier, goes out again and brings the ssV2
    // count from 3 to 4; the full status itself travels as fsV2.
    EXPECT_EQ(m_connection->lastSentStatuses().keys(), QList<quint32>{40});
    EXPECT_TRUE(m_connection->sendFilesetStatusImpl(4, 31, 1, 0, 0, false));
    EXPECT_EQ(requestsOf(QStringLiteral("ssV2")).size(), 4);
}

TEST_F(StatusReportsTest, StatusesThatWereNotAcknowledgedAreSentAgain)
{
    const QJsonObject wrongCode = statusAnswer(7, 0, "VTss");
    // 5 and 3 fail (no reply, a reply of another request), then the resend
    // of 3 is acknowledged and that of 5 is not.
    answerStatuses({closeWithoutReply(), wrongCode, statusAnswer(), closeWithoutReply()});
    EXPECT_FALSE(m_connection->sendFilesetStatusImpl(2, 5, 1, 10, 0, false));
    EXPECT_FALSE(m_connection->sendFilesetStatusImpl(2, 3, 1, 20, 0, false));
    // Revision 5 was sent first, yet the keys come back ascending. The resend follows the same
    // order, so the third queued answer, the acknowledgement, goes to 3 and the fourth to 5.
    EXPECT_EQ(m_connection->pendingStatuses().keys(), (QList<quint32>{3, 5}));
    EXPECT_TRUE(m_connection->lastSentStatuses().isEmpty());

    m_connection->resendPendingFilesetStatuses();
    EXPECT_EQ(m_connection->pendingStatuses().keys(), QList<quint32>{5});
    const QList<gpb_client::FilesetStatus> sent = sentStatuses(requestsOf(QStringLiteral("ssV2")));
    ASSERT_EQ(sent.size(), 4);
    EXPECT_EQ(sent[2].fs_revision_id(), 3u);
    EXPECT_EQ(sent[3].fs_revision_id(), 5u);
    // The percentage is the 10 given in the first attempt, so a pending entry keeps the whole
    // status and not just its revision.
    EXPECT_EQ(sent[3].percentage(), 10);

    // A later status of the same revision that arrives replaces the pending one.
    answerStatuses({statusAnswer()});
    EXPECT_TRUE(m_connection->sendFilesetStatusImpl(4, 5, 1, 0, 0, false));
    EXPECT_TRUE(m_connection->pendingStatuses().isEmpty());

    // A full status that is not acknowledged leaves nothing counted as sent.
    useStore(*m_server, {{QStringLiteral("fsV2"), QJsonArray{closeWithoutReply()}}});
    gpb_client::FilesetStatusList full;
    full.add_filesetstatus()->set_fs_revision_id(5);
    // Revision 5 was acknowledged just above, so the empty map afterwards shows that a failed full
    // status also drops what single sends had recorded.
    EXPECT_FALSE(m_connection->sendFullStatus(full));
    EXPECT_TRUE(m_connection->lastSentStatuses().isEmpty());
}

TEST_F(StatusReportsTest, AManifestSurvivesAFailedRefreshByteForByte)
{
    const QString manifest = m_world.dataRoot() + QStringLiteral("/manifest.bin");
    const QByteArray fresh = storeFork(QStringLiteral("M42"), 300000, 42);
    ASSERT_TRUE(vttest::writeFile(manifest, "the old manifest"));
    // Each fault spoils the transfer differently: the data stops after 1000 of 300000 bytes,
    // arrives altered, or is refused with a result of -1. The old content must survive all three,
    // so new data may replace the file only once it has been received and checked.
    for (const QJsonObject &fault :
         {serve({{QStringLiteral("cut_after"), 1000}}), serve({{QStringLiteral("corrupt"), true}}),
          serve({{QStringLiteral("result"), -1}})}) {
        useStore(*m_server, {{QStringLiteral("dlFI"), QJsonArray{fault}}});
        EXPECT_NE(m_connection->downloadManifestFile(manifest, 42, 'M', 1), 0);
        EXPECT_EQ(vttest::readFile(manifest), QByteArray("the old manifest"));
    }
    useStore(*m_server, {});
    EXPECT_EQ(m_connection->downloadManifestFile(manifest, 42, 'M', 1), 0);
    EXPECT_EQ(vttest::readFile(manifest), fresh);
    // The last request is the successful one; the faulty rounds asked for the same code before it.
    const QJsonObject &h = requestsOf(QStringLiteral("dlFI")).last().fields;
    EXPECT_EQ(h.value(QStringLiteral("param2")).toInt(), 0);
    EXPECT_EQ(h.value(QStringLiteral("param3")).toInt(), 1);
}

TEST_F(StatusReportsTest, PropertiesComeBackFilledAndAskAgainSwitchesThePolicy)
{
    gpb_server::FilesetPropertiesList wanted;
    wanted.add_fs_property()->set_id(60);
    wanted.mutable_fs_property(0)->set_version(1);

    gpb_server::FilesetPropertiesList askAgain;
    property(askAgain, 60, false)->set_askagainlater(true);
    gpb_server::FilesetPropertiesList found;
    property(found, 60, true)->set_plist_data("<plist/>");
    useStore(*m_server, {{QStringLiteral("FSpt"),
                          QJsonArray{closeWithoutReply(), propertiesAnswer(askAgain), propertiesAnswer(found)}}});
    // The call uses its argument for both the request and the answer, so it works on a copy;
    // wanted is needed unchanged for the downloads below.
    gpb_server::FilesetPropertiesList list = wanted;
    EXPECT_TRUE(m_connection->getFilesetPropertiesList(list)) << qPrintable(m_log.text());
    ASSERT_EQ(list.fs_property_size(), 1);
    EXPECT_TRUE(list.fs_property(0).found());
    EXPECT_EQ(list.fs_property(0).plist_data(), "<plist/>");
    // A communication error by the first policy, then "ask again" by the second.
    EXPECT_EQ(m_sleeper.sleeps, (QList<qint64>{1000, 1000}));
    const QList<vttest::BinaryRequestRecord> sent = requestsOf(QStringLiteral("FSpt"));
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[0].fields.value(QStringLiteral("fork")).toInt(), int('P'));
    gpb_server::FilesetPropertiesList request;
    ASSERT_TRUE(request.ParseFromString(sent[0].payload.toStdString()));
    EXPECT_EQ(request.fs_property(0).id(), 60u);

    // Only the first entry not found counts.
    gpb_server::FilesetPropertiesList mixed;
    property(mixed, 61, false);
    property(mixed, 62, false)->set_askagainlater(true);
    gpb_server::FilesetPropertiesList notAtAll;
    property(notAtAll, 63, false)->set_askagainlater(false);
    // Pairs a reply with the expected result of run(). The reply is held by reference, and the
    // unnamed empty list among the cases stays alive as long as the array, because brace
    // initialization of an aggregate extends the lifetime of a temporary bound to a member.
    struct Case
    {
        const gpb_server::FilesetPropertiesList &reply;
        int result;
    };
    // In mixed, entry 61 comes first and has no askagainlater value, so the result is 3 although
    // 62 asks for a retry. An explicit false gives 4 instead, so the code has to test whether the
    // field is present, not just its value.
    const Case cases[] = {
        {found, 1}, {askAgain, 2}, {mixed, 3}, {gpb_server::FilesetPropertiesList(), 3}, {notAtAll, 4}};
    for (const Case &c : cases) {
        useStore(*m_server, {{QStringLiteral("FSpt"), QJsonArray{propertiesAnswer(c.reply)}}});
        FilesetPropertiesDownload download(wanted, &m_connection->connector());
        EXPECT_EQ(download.run(), c.result);
    }
    useStore(*m_server, {{QStringLiteral("FSpt"), QJsonArray{closeWithoutReply()}}});
    FilesetPropertiesDownload download(wanted, &m_connection->connector());
    // With no reply the result is 5, distinct from the four outcomes of a readable answer, and
    // there is no list to take.
    EXPECT_EQ(download.run(), 5);
    EXPECT_FALSE(download.takeList());
}

TEST_F(StatusReportsTest, KioskListsAreReadWhole)
{
    gpb_client::KioskFilesetInfoList infos;
    infos.add_info()->set_fsid(3);
    // No field is set, so the serialized message has no bytes; the call must still count such an
    // answer as success.
    gpb_kiosk::KioskCategoryResponse categories;
    useStore(*m_server, {{QStringLiteral("FSil"), QJsonArray{messageAnswer(infos)}},
                         {QStringLiteral("FKCL"), QJsonArray{messageAnswer(categories)}}});
    gpb_client::KioskFilesetInfoList gotInfos;
    EXPECT_TRUE(m_connection->getKioskFilesetInfoList(gotInfos)) << qPrintable(m_log.text());
    EXPECT_EQ(gotInfos.info_size(), 1);
    gpb_kiosk::KioskCategoryResponse gotCategories;
    EXPECT_TRUE(m_connection->getKioskCategoryResponse(gotCategories));
    // This request names its platform as 'L', whereas the ssV2 status request carries 0 in the
    // same field.
    EXPECT_EQ(requestsOf(QStringLiteral("FSil")).first().fields.value(QStringLiteral("platform")).toInt(), int('L'));
}

} // namespace
