/*
 * Drives the kiosk controller directly, without a network, and checks when a change of state is
 * announced, how states and filesets are compared, and how kiosk requests are sorted into actions.
 * State tests call setters and count stateChanged through StateSpy, which keeps a copy of the last
 * state. Equality tests fill a message completely and compare it with variants that differ in one
 * place, so a comparison that skips a field fails. Request tests submit first and then pass a
 * state to the analysis, which fills five lists and settles whether a logout counts.
 */
#include "servers/KioskServerController.h"

#include "testing/FakeLoginManager.h"
#include "testing/LogCapture.h"

#include <google/protobuf/util/message_differencer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using Kfs = gpb_kiosk::KioskFileset;
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using google::protobuf::util::MessageDifferencer;

// The update flag is set just when it is true, so a plain fileset has the field absent rather than
// present and false.
Kfs fileset(unsigned int id, Kfs::Status status, bool updateAvailable = false)
{
    Kfs f;
    f.set_fileset_revision_id(id);
    f.set_status(status);
    if (updateAvailable)
        f.set_update_available(true);
    return f;
}

// Counts stateChanged and keeps the last state.
struct StateSpy
{
    // The connection captures this and has no context object that would end it with the spy. The
    // spy must therefore stay at its address, and the controller must not emit after the spy is
    // gone.
    explicit StateSpy(KioskServerController &c)
    {
        QObject::connect(&c, &KioskServerController::stateChanged, [this](const KioskStatePtr &s) {
            ++count;
            last = *s;
        });
    }
    int count = 0;
    gpb_kiosk::ControllerState last;
};

TEST(KioskServerController, SettersEmitOnlyWhenSomethingChanged)
{
    KioskServerController c;
    StateSpy spy(c);

    c.setCurrentStatusText(QStringLiteral("Working"));
    c.setCurrentStatusText(QStringLiteral("Working"));
    EXPECT_EQ(spy.count, 1);

    // Message and detail are compared together: m2 with the same detail emits again, the exact
    // repeat does not, which takes the count from 1 to 3.
    c.setRebootMessage(QStringLiteral("m"), QStringLiteral("d"));
    c.setRebootMessage(QStringLiteral("m2"), QStringLiteral("d"));
    c.setRebootMessage(QStringLiteral("m2"), QStringLiteral("d"));
    EXPECT_EQ(spy.count, 3);
    EXPECT_EQ(spy.last.message(), "m2");
    EXPECT_EQ(spy.last.message_detail(), "d");

    // The repeated 0.5 is silent, but NaN is unequal to itself, so both NaN calls count as
    // changes: 3 + 1 + 2 gives 6.
    c.setCurrentProgress(0.5);
    c.setCurrentProgress(0.5);
    c.setCurrentProgress(std::nan(""));
    c.setCurrentProgress(std::nan(""));
    EXPECT_EQ(spy.count, 6);

    // A response without categories leaves a state without categories as it was, so nothing is
    // emitted. The first response with a category raises the count to 7 and its repeat is silent.
    gpb_kiosk::KioskCategoryResponse empty;
    c.setCategoryResponse(empty);
    EXPECT_EQ(spy.count, 6);
    gpb_kiosk::KioskCategoryResponse one;
    auto *cat = one.add_categories();
    cat->set_id(1);
    cat->set_parent_id(0);
    cat->set_name("Tools");
    c.setCategoryResponse(one);
    c.setCategoryResponse(one);
    EXPECT_EQ(spy.count, 7);

    c.setRebootFsInstallationStarted();
    c.setRebootFsInstallationStarted();
    EXPECT_EQ(spy.count, 8);
    EXPECT_TRUE(spy.last.should_reboot());

    // The invite data changes the state without an emission, so the count is still 8 after both
    // calls. A null URL clears both fields, and the organization name that comes with it is
    // dropped.
    c.setInviteUrl(QStringLiteral("https://invite"), QStringLiteral("Org"));
    EXPECT_EQ(c.state().itunes_vpp_url(), "https://invite");
    EXPECT_EQ(c.state().vpp_organization_name(), "Org");
    c.setInviteUrl(QString(), QStringLiteral("ignored"));
    EXPECT_FALSE(c.state().has_itunes_vpp_url());
    EXPECT_FALSE(c.state().has_vpp_organization_name());
    EXPECT_EQ(spy.count, 8);

    c.setInstallingSoftwareStatus();
    EXPECT_EQ(spy.last.status_text(), "Installing Software...");
}

TEST(KioskServerController, WholeStateAndFilesetProgress)
{
    KioskServerController c;
    StateSpy spy(c);
    // Revision 12 is in the list twice, at index 0 and 2, to show that progress goes to each entry
    // with the revision and not just to the first match.
    gpb_kiosk::ControllerState state;
    *state.add_fileset() = fileset(12, Kfs::NOT_INSTALLED);
    *state.add_fileset() = fileset(13, Kfs::NOT_INSTALLED);
    *state.add_fileset() = fileset(12, Kfs::NOT_INSTALLED);
    c.setCurrentControllerState(state);
    c.setCurrentControllerState(state);
    EXPECT_EQ(spy.count, 1);

    vttest::LogCapture log;
    // Code 3000 stands for INSTALL_FAILED on the kiosk side. Both entries of revision 12 are
    // updated before a single emission, so the count goes from 1 to 2 and not to 3.
    c.setProgressStatusForFileset(12, 3000, 77, 0.25f);
    EXPECT_EQ(spy.count, 2);
    for (int i : {0, 2}) {
        EXPECT_EQ(spy.last.fileset(i).status(), Kfs::INSTALL_FAILED);
        EXPECT_EQ(spy.last.fileset(i).status_time(), 77u);
        EXPECT_FLOAT_EQ(spy.last.fileset(i).progress(), 0.25f);
    }
    EXPECT_EQ(spy.last.fileset(1).status(), Kfs::NOT_INSTALLED);
    // Neither the same values again nor a revision that is not in the list causes an emission.
    c.setProgressStatusForFileset(12, 3000, 77, 0.25f);
    c.setProgressStatusForFileset(99, 4, 77, 0.25f);
    EXPECT_EQ(spy.count, 2);

    // Code 20 is logged as unexpected and the fileset still shows NOT_INSTALLED. Its status time
    // is stored all the same, which the lookup of revision 13 below relies on.
    c.setProgressStatusForFileset(13, 20, 1, 0.0f);
    EXPECT_EQ(spy.last.fileset(1).status(), Kfs::NOT_INSTALLED);
    EXPECT_TRUE(log.contains(QStringLiteral("Unexpected status 20")));

    EXPECT_EQ(c.findFileset(13).status_time(), 1u);
    EXPECT_THROW(c.findFileset(14), NoFilesetException);
    EXPECT_STREQ(NoFilesetException().what(), "Unable to find a fileset with that id");
}

// Sets every field of the message, sub-messages included and one element
// for each repeated field, to a value other than its default.
void fillEveryField(Message &m)
{
    // Works through reflection, so the field list comes from the message type itself. The
    // recursion goes into each sub-message type and ends because none of them contains itself; a
    // self-containing type would recurse without end.
    const Descriptor *d = m.GetDescriptor();
    const Reflection *r = m.GetReflection();
    for (int i = 0; i < d->field_count(); ++i) {
        const FieldDescriptor *f = d->field(i);
        if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
            fillEveryField(f->is_repeated() ? *r->AddMessage(&m, f) : *r->MutableMessage(&m, f));
            continue;
        }
        // A failed ASSERT leaves this call alone. The caller would carry on with a partly filled
        // message, while the test already counts as failed.
        ASSERT_FALSE(f->is_repeated()) << f->full_name() << ": a repeated scalar needs a case here";
        switch (f->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32:
            // The field's index is added so that numeric fields of one message get different
            // values; index 3 gives 1003, for example.
            r->SetInt32(&m, f, 1000 + i);
            break;
        case FieldDescriptor::CPPTYPE_INT64:
            r->SetInt64(&m, f, 1000 + i);
            break;
        case FieldDescriptor::CPPTYPE_UINT32:
            r->SetUInt32(&m, f, 1000 + i);
            break;
        case FieldDescriptor::CPPTYPE_UINT64:
            r->SetUInt64(&m, f, 1000 + i);
            break;
        case FieldDescriptor::CPPTYPE_DOUBLE:
            r->SetDouble(&m, f, 1000.5 + i);
            break;
        case FieldDescriptor::CPPTYPE_FLOAT:
            r->SetFloat(&m, f, 1000.5f + float(i));
            break;
        case FieldDescriptor::CPPTYPE_BOOL:
            r->SetBool(&m, f, !f->default_value_bool());
            break;
        case FieldDescriptor::CPPTYPE_ENUM:
            // Takes the last enum value because changeField moves to the first. An enum with a
            // single value would make the two equal, and the equality tests would then fail on
            // that variant.
            r->SetEnum(&m, f, f->enum_type()->value(f->enum_type()->value_count() - 1));
            break;
        case FieldDescriptor::CPPTYPE_STRING:
            r->SetString(&m, f, std::string(4096, char('a' + i % 26)));
            break;
        case FieldDescriptor::CPPTYPE_MESSAGE:
            break;
        }
    }
}

// Another value of the same field.
void changeField(Message &m, const FieldDescriptor *f)
{
    // Expects a message that fillEveryField has filled, and a field that is neither repeated nor a
    // message. The numbers there are around 1000, so adding 1 cannot overflow and is not lost to
    // rounding, even in a float.
    const Reflection *r = m.GetReflection();
    switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
        r->SetInt32(&m, f, r->GetInt32(m, f) + 1);
        break;
    case FieldDescriptor::CPPTYPE_INT64:
        r->SetInt64(&m, f, r->GetInt64(m, f) + 1);
        break;
    case FieldDescriptor::CPPTYPE_UINT32:
        r->SetUInt32(&m, f, r->GetUInt32(m, f) + 1);
        break;
    case FieldDescriptor::CPPTYPE_UINT64:
        r->SetUInt64(&m, f, r->GetUInt64(m, f) + 1);
        break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
        r->SetDouble(&m, f, r->GetDouble(m, f) + 1);
        break;
    case FieldDescriptor::CPPTYPE_FLOAT:
        r->SetFloat(&m, f, r->GetFloat(m, f) + 1);
        break;
    case FieldDescriptor::CPPTYPE_BOOL:
        r->SetBool(&m, f, !r->GetBool(m, f));
        break;
    case FieldDescriptor::CPPTYPE_ENUM:
        r->SetEnum(&m, f, f->enum_type()->value(0));
        break;
    case FieldDescriptor::CPPTYPE_STRING: {
        // The last byte only: an icon that differs at its end.
        std::string value = r->GetString(m, f);
        // back() needs a string that is not empty, which holds after filling. The highest letter
        // used is z, which becomes an opening brace, so the text stays ASCII and valid UTF-8.
        value.back() = char(value.back() + 1);
        r->SetString(&m, f, value);
        break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
        break;
    }
}

// Every variant of a filled message that differs in one place: one field
// changed, one field cleared, one more element in a repeated field, the
// same throughout its sub-messages. Each comes with the field's name.
void forEachVariant(
    const Message &filled, const std::function<void(const std::string &, const Message &)> &visit,
    const std::function<Message *(Message &)> &reach = [](Message &m) { return &m; },
    const std::string &prefix = std::string())
{
    // reach leads from a whole top-level message to the sub-message being varied, and is the
    // identity at the top. It needs a mutable message, hence the cast; since a filled message has
    // each sub-message on the way already, the walk adds nothing to it.
    const Message &at = *reach(const_cast<Message &>(filled));
    const Descriptor *d = at.GetDescriptor();
    for (int i = 0; i < d->field_count(); ++i) {
        const FieldDescriptor *f = d->field(i);
        const std::string name = prefix + f->name();
        // New() creates a message of the same concrete type as filled, which is why the visitors
        // may cast the variant back to that type. The same object is reused for each variant of
        // this field and starts over from filled each time.
        std::unique_ptr<Message> variant(filled.New());
        variant->CopyFrom(filled);
        reach(*variant)->GetReflection()->ClearField(reach(*variant), f);
        visit(name + " cleared", *variant);
        if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
            variant->CopyFrom(filled);
            changeField(*reach(*variant), f);
            visit(name + " changed", *variant);
            continue;
        }
        if (f->is_repeated()) {
            variant->CopyFrom(filled);
            Message *more = reach(*variant)->GetReflection()->AddMessage(reach(*variant), f);
            fillEveryField(*more);
            visit(name + " longer", *variant);
        }
        // Extends the path by one step: first go to the parent as before, then into this field, or
        // into element 0 if it is repeated. Visitors thus still receive a whole top-level message,
        // with names such as "fileset.status changed" for a change further down.
        const auto deeper = [reach, f](Message &m) {
            Message *parent = reach(m);
            const Reflection *r = parent->GetReflection();
            return f->is_repeated() ? r->MutableRepeatedMessage(parent, f, 0) : r->MutableMessage(parent, f);
        };
        forEachVariant(filled, visit, deeper, name + ".");
    }
}

TEST(KioskServerController, FilesetEqualityLooksAtEveryField)
{
    Kfs a;
    fillEveryField(a);
    Kfs same = a;
    EXPECT_TRUE(KioskServerController::sameFileset(a, same));
    EXPECT_TRUE(KioskServerController::sameFilesetShownAs(a, a.status(), same));
    int variants = 0;
    forEachVariant(a, [&](const std::string &what, const Message &m) {
        const Kfs &b = static_cast<const Kfs &>(m);
        ++variants;
        // Makes sure by protobuf's own comparison that the variant really differs, since the
        // expectations below would mean nothing otherwise. Both argument orders are then tried,
        // because a field set on one side alone could be overlooked in one direction.
        ASSERT_FALSE(MessageDifferencer::Equals(a, b)) << what;
        EXPECT_FALSE(KioskServerController::sameFileset(a, b)) << what;
        EXPECT_FALSE(KioskServerController::sameFileset(b, a)) << what;
        // A status that differs only in the first or only in the second
        // fileset counts; the shown status replaces the first one's.
        if (what.rfind("status ", 0) == 0) {
            // The space in the prefix keeps status_time out of this branch. For "status changed",
            // showing a with b's status makes the two equal. For "status cleared", b.status()
            // yields the default while b has no status at all, so the result must be false:
            // presence counts as well as value.
            EXPECT_EQ(KioskServerController::sameFilesetShownAs(a, b.status(), b), b.has_status()) << what;
        } else {
            EXPECT_FALSE(KioskServerController::sameFilesetShownAs(a, a.status(), b)) << what;
        }
    });
    // Each field gives at least two variants, so a count that does not exceed the number of fields
    // would mean that the walk had skipped some.
    EXPECT_GT(variants, Kfs::descriptor()->field_count());
    EXPECT_FALSE(KioskServerController::sameFilesetShownAs(a, Kfs::NOT_INSTALLED, same));

    // A NaN equals nothing, itself included, as in protobuf's equality.
    a.set_progress(std::nanf(""));
    EXPECT_FALSE(KioskServerController::sameFileset(a, Kfs(a)));
}

TEST(KioskServerController, StateEqualityAndTheCopyWithoutFilesets)
{
    gpb_kiosk::ControllerState full;
    fillEveryField(full);
    *full.add_fileset() = full.fileset(0);
    // Gives the second fileset another revision, so the list holds two different elements. The
    // variants change element 0, clear the list or add a third element.
    full.mutable_fileset(1)->set_fileset_revision_id(7);
    EXPECT_TRUE(KioskServerController::sameState(full, gpb_kiosk::ControllerState(full)));
    forEachVariant(full, [&](const std::string &what, const Message &m) {
        const auto &b = static_cast<const gpb_kiosk::ControllerState &>(m);
        EXPECT_FALSE(KioskServerController::sameState(full, b)) << what;
        // The names of variants inside the fileset list begin with "fileset". For those the states
        // must still match apart from filesets, and for other names they must not.
        EXPECT_EQ(KioskServerController::sameApartFromFilesets(full, b), what.rfind("fileset", 0) == 0) << what;
    });

    KioskServerController c;
    gpb_kiosk::ControllerState sparse;
    sparse.set_status_text("Working");
    *sparse.add_fileset() = fileset(12, Kfs::INSTALLED);
    // The full state shows that each field other than the filesets is copied; the sparse one shows
    // that fields without a value do not turn up as set in the copy.
    for (const gpb_kiosk::ControllerState &state : {full, sparse}) {
        c.setCurrentControllerState(state);
        const gpb_kiosk::ControllerState copy = c.stateWithoutFilesets();
        EXPECT_EQ(copy.fileset_size(), 0);
        gpb_kiosk::ControllerState expected = state;
        expected.clear_fileset();
        // Presence too: an unset field stays unset.
        EXPECT_TRUE(MessageDifferencer::Equals(copy, expected)) << copy.DebugString();
    }
}

TEST(KioskServerController, APublishedStateNeverChanges)
{
    KioskServerController c;
    // Keeps each published pointer, so the states can be compared after later changes. A setter
    // that altered the published object in place would show up in the older entries.
    std::vector<KioskStatePtr> published;
    QObject::connect(&c, &KioskServerController::stateChanged, [&](const KioskStatePtr &s) { published.push_back(s); });
    gpb_kiosk::ControllerState state;
    *state.add_fileset() = fileset(12, Kfs::NOT_INSTALLED);
    c.setCurrentControllerState(state);
    c.setProgressStatusForFileset(12, 4, 5, 0.5f);
    c.setCurrentStatusText(QStringLiteral("Working"));
    c.setInviteUrl(QStringLiteral("https://invite"), QStringLiteral("Org"));
    ASSERT_EQ(published.size(), 3u);
    EXPECT_EQ(published[0]->fileset(0).status(), Kfs::NOT_INSTALLED);
    EXPECT_EQ(published[1]->fileset(0).status(), Kfs::INSTALLED);
    EXPECT_FALSE(published[1]->has_status_text());
    EXPECT_EQ(published[2]->status_text(), "Working");
    // The invite URL was set after the third publication and emits nothing. It must appear in the
    // controller's current state but not in the object already handed out.
    EXPECT_FALSE(published[2]->has_itunes_vpp_url());
    EXPECT_EQ(c.state().itunes_vpp_url(), "https://invite");
    EXPECT_EQ(c.state().fileset(0).status(), Kfs::INSTALLED);
}

TEST(KioskServerController, StatusMappingsBothWays)
{
    // Several server codes share one kiosk status, such as 3, 10 and 21 for INSTALLING. The last
    // rows, among them 0 and 115, end at NOT_INSTALLED.
    const struct
    {
        qint32 code;
        Kfs::Status kiosk;
    } toKiosk[] = {
        {-5, Kfs::WAITING_FOR_INSTALLATION},
        {2, Kfs::DOWNLOADING},
        {3, Kfs::INSTALLING},
        {10, Kfs::INSTALLING},
        {21, Kfs::INSTALLING},
        {4, Kfs::INSTALLED},
        {7, Kfs::INSTALLED},
        {2048, Kfs::INSTALLED},
        {2049, Kfs::INSTALLED},
        {8, Kfs::INSTALL_FAILED},
        {113, Kfs::INSTALL_FAILED},
        {130, Kfs::INSTALL_FAILED},
        {131, Kfs::INSTALL_FAILED},
        {2050, Kfs::INSTALL_FAILED},
        {3000, Kfs::INSTALL_FAILED},
        {3001, Kfs::INSTALL_FAILED},
        {104, Kfs::APP_STORE_VPP_USER_NOT_ASSOCIATED},
        {101, Kfs::APP_STORE_FATAL_ERROR},
        {111, Kfs::APP_STORE_ASSET_NOT_DEVICE_ASSIGNABLE},
        {1024, Kfs::WAITING_FOR_DOWNLOAD},
        {2051, Kfs::MDM_ENROLLMENT_MISSING},
        {114, Kfs::MDM_OS_UPDATE_PREPARING},
        {-149, Kfs::NOT_INSTALLED},
        {-51, Kfs::NOT_INSTALLED},
        {13, Kfs::NOT_INSTALLED},
        {3601, Kfs::NOT_INSTALLED},
        {0, Kfs::NOT_INSTALLED},
        {115, Kfs::NOT_INSTALLED},
    };
    for (const auto &row : toKiosk)
        EXPECT_EQ(KioskServerController::toKioskFilesetStatus(row.code), row.kiosk) << row.code;

    // The kiosk status is a plain int here so that values outside the enum can be tried: 66 and -1
    // both give 11. The mapping cannot be inverted, since 3 and 6 both give 21.
    const struct
    {
        int kiosk;
        qint32 code;
    } fromKiosk[] = {
        {0, 25},   {1, -5},   {2, 2},    {3, 21},    {4, 4},     {5, 18},   {6, 21},   {7, 8},
        {8, 104},  {9, 101},  {10, 102}, {11, 103},  {12, 105},  {13, 106}, {14, 107}, {15, 108},
        {16, 109}, {17, 110}, {18, 111}, {19, 1024}, {20, 2051}, {21, 114}, {66, 11},  {-1, 11},
    };
    for (const auto &row : fromKiosk)
        EXPECT_EQ(KioskServerController::fromKioskFilesetStatus(row.kiosk), row.code) << row.kiosk;
}

TEST(KioskServerController, EmptyRequestsAreDropped)
{
    KioskServerController c;
    int added = 0;
    QObject::connect(&c, &KioskServerController::requestAdded, [&] { ++added; });
    // A request with nothing set is neither stored nor announced. The logout flag alone is enough
    // content for the second one to be kept.
    c.submitRequest(gpb_kiosk::Request());
    gpb_kiosk::Request logout;
    logout.set_has_logged_out(true);
    c.submitRequest(logout);
    EXPECT_EQ(added, 1);
    ASSERT_EQ(c.requests().size(), 1);
    c.clearRequests();
    EXPECT_TRUE(c.requests().isEmpty());
}

TEST(KioskServerController, RequestsAreClassifiedAgainstTheState)
{
    // The first five values are indexes into the lists passed to the analysis, so their order must
    // match its arguments. Nowhere is 5, which no list index reaches, so such a row demands five
    // empty lists.
    enum List {
        Install,
        Uninstall,
        Reinstall,
        Failed,
        Handled,
        Nowhere
    };
    const struct
    {
        Kfs::Status requested;
        int current; // -1: only a profile carries the revision
        // Belongs to the request and not to the current state. It lets an install go ahead where
        // it would otherwise be dropped: for a revision that is INSTALLING, or one that is known
        // just from a profile.
        bool updateAvailable;
        List expected;
    } cases[] = {
        {Kfs::INSTALLED, Kfs::INSTALLING, false, Nowhere},
        {Kfs::INSTALLED, Kfs::INSTALLING, true, Install},
        {Kfs::INSTALLED, Kfs::INSTALL_FAILED, false, Install},
        {Kfs::APP_STORE_INSTALLED, Kfs::APP_STORE_NO_VPP_TOKEN, false, Install},
        {Kfs::INSTALLED, Kfs::MDM_ENROLLMENT_MISSING, true, Handled},
        {Kfs::NOT_INSTALLED, Kfs::INSTALLED, false, Uninstall},
        {Kfs::NOT_INSTALLED, Kfs::NOT_INSTALLED, false, Nowhere},
        {Kfs::REINSTALL, Kfs::NOT_INSTALLED, false, Nowhere},
        {Kfs::REINSTALL, Kfs::INSTALL_FAILED, false, Reinstall},
        {Kfs::INSTALL_FAILED, Kfs::DOWNLOADING, false, Failed},
        {Kfs::INSTALLED, -1, false, Nowhere},
        {Kfs::INSTALLED, -1, true, Install},
        {Kfs::NOT_INSTALLED, -1, false, Nowhere},
        {Kfs::REINSTALL, -1, false, Nowhere},
        {Kfs::INSTALL_FAILED, -1, false, Failed},
        {Kfs::MDM_ENROLLMENT_MISSING, -1, false, Handled},
    };
    for (const auto &row : cases) {
        gpb_kiosk::ControllerState state;
        if (row.current >= 0) {
            *state.add_fileset() = fileset(12, Kfs::Status(row.current));
        } else {
            auto *profile = state.add_profiles();
            profile->set_profile_id("p");
            profile->set_fs_id(12);
            profile->set_version(1);
        }
        KioskServerController c;
        gpb_kiosk::Request req;
        *req.add_filesets_to_modify() = fileset(12, row.requested, row.updateAvailable);
        *req.add_filesets_to_modify() = fileset(40, Kfs::INSTALLED); // in neither list
        c.submitRequest(req);
        KioskFilesetList lists[5];
        c.analyzeRequestsAndDetermineActions(state, lists[0], lists[1], lists[2], lists[3], lists[4]);
        for (int i = 0; i < 5; ++i) {
            const bool expected = i == row.expected;
            // The second fileset in the request, revision 40, must not reach a list, so the
            // expected list has exactly one entry. That entry carries the requested status, not
            // the current one.
            ASSERT_EQ(lists[i].size(), expected ? 1 : 0)
                << "requested " << row.requested << " current " << row.current << " list " << i;
            if (expected) {
                EXPECT_EQ(lists[i].first().status(), row.requested);
            }
        }
        // The analysis reads the requests without using them up; they stay until clearRequests is
        // called.
        EXPECT_EQ(c.requests().size(), 1);
    }
}

TEST(KioskServerController, LaterRequestForARevisionWins)
{
    KioskServerController c;
    gpb_kiosk::ControllerState state;
    *state.add_fileset() = fileset(12, Kfs::INSTALLED);
    gpb_kiosk::Request first, second;
    *first.add_filesets_to_modify() = fileset(12, Kfs::INSTALLED);
    *second.add_filesets_to_modify() = fileset(12, Kfs::NOT_INSTALLED);
    // Both requests name revision 12, and the order of submission decides. The earlier install
    // leaves no trace in the lists, so the same fileset is not installed and uninstalled in one
    // pass.
    c.submitRequest(first);
    c.submitRequest(second);
    KioskFilesetList install, uninstall, reinstall, failed, handled;
    c.analyzeRequestsAndDetermineActions(state, install, uninstall, reinstall, failed, handled);
    EXPECT_TRUE(install.isEmpty());
    ASSERT_EQ(uninstall.size(), 1);
    EXPECT_EQ(uninstall.first().fileset_revision_id(), 12u);
}

TEST(KioskServerController, LogoutCountsOnlyForTheActiveUserOrWhenNoGraphicalSessionIsLeft)
{
    // uid 0 is "root" and 65534 "nobody" in every account database here.
    const struct
    {
        const char *eventUser;
        QList<vttest::FakeLoginManager::Session> sessions;
        QByteArray active;
        bool loggedOut;
    } cases[] = {
        {"nobody", {{"1", 0, "x11"}}, "1", false}, {"nobody", {{"1", 65534, "wayland"}}, "1", true},
        {"nobody", {}, QByteArray(), true},        {"nobody", {{"1", 0, "x11"}}, QByteArray(), false},
        {"nobody", {{"1", 0, "tty"}}, "1", true},
    };
    for (const auto &row : cases) {
        vttest::FakeLoginManager logins;
        logins.list = row.sessions;
        // A row with an empty id leaves the seat without an entry, which stands for a seat with no
        // active session.
        if (!row.active.isEmpty())
            logins.activeBySeat.insert("seat0", row.active);
        KioskServerController c;
        gpb_kiosk::Request req;
        req.set_has_logged_out(true);
        req.set_logged_in_user_name(row.eventUser);
        c.submitRequest(req);
        KioskFilesetList l[5];
        c.analyzeRequestsAndDetermineActions(c.state(), l[0], l[1], l[2], l[3], l[4]);
        EXPECT_EQ(c.loggedOut(), row.loggedOut) << row.sessions.size() << " active " << row.active.constData();
    }
}

} // namespace
