/*
 * Exercises the small text helpers and the platform record built from the kernel release. Most
 * tests walk a table of inputs and expected results, passing the input to the failure message so
 * that a broken row can be identified. The PlatformInfo tests share one process-wide record, so
 * those that look at its filling call resetPlatformInfo first. The parsing itself is checked
 * through platformInfoFromRelease, which takes the release as an argument and does not depend on
 * the host.
 */
#include "core/PlatformInfo.h"
#include "core/TextHelpers.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/utsname.h>

namespace {
struct Polymorphic
{
    // A virtual member makes the type polymorphic; without one, typeid through a base pointer
    // would report the static type.
    virtual ~Polymorphic() = default;
};
namespace inner {
struct Derived : Polymorphic
{ };
} // namespace inner
} // namespace

TEST(TextHelpers, FourCharCode)
{
    // Bytes are read from the highest down: 0x56, 0x54, 0x43, 0x48 are V, T, C, H. A zero byte
    // ends the text, so 0x41420043 gives AB and drops the final C, and a leading zero gives an
    // empty string.
    EXPECT_EQ(VT::fourCharCode(0x56544348), "VTCH");
    EXPECT_EQ(VT::fourCharCode(0x00544348), "");
    EXPECT_EQ(VT::fourCharCode(0x41420043), "AB");
    // The byte is taken as Latin-1, so 0xE9 becomes the single character U+00E9.
    EXPECT_EQ(VT::fourCharCode(0xE9000000), QString(QChar(0xE9)));
}

TEST(TextHelpers, DemangledClassNameOfTheDynamicType)
{
    inner::Derived derived;
    const Polymorphic *base = &derived;
    EXPECT_EQ(VT::demangledClassName(base), "(anonymous namespace)::inner::Derived");
    EXPECT_EQ(VT::demangledClassName(typeid(int)), "int");
}

TEST(TextHelpers, BigEndianUtf16RoundTrip)
{
    const QString text = QStringLiteral("Fileset \u00e9\u4e2d");
    const QByteArray bytes = VT::utf16BEBytes(text);
    // The characters of this text all lie in the basic plane, so each takes one UTF-16 unit of two
    // bytes.
    ASSERT_EQ(bytes.size(), text.size() * 2);
    // F is 0x46, so high byte first gives 00 46. The explicit length is needed because the text
    // starts with a zero byte.
    EXPECT_EQ(bytes.left(2), QByteArray("\0F", 2));
    EXPECT_EQ(VT::stringFromUtf16BE(reinterpret_cast<const char16_t *>(bytes.constData()), text.size()), text);
    EXPECT_EQ(VT::stringFromUtf16BE(reinterpret_cast<const char16_t *>(bytes.constData()), 0), "");
    // A negative length is treated like zero and yields an empty string.
    EXPECT_EQ(VT::stringFromUtf16BE(reinterpret_cast<const char16_t *>(bytes.constData()), -3), "");
}

TEST(TextHelpers, ThrowIoErrorNamesStepAndReason)
{
    QBuffer device;
    try {
        VT::throwIoError("file seek", device);
        // Reached only if throwIoError returns, which would break its contract.
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()),
                  "I/O error during file seek step: reason=" + device.errorString().toStdString());
    }
}

TEST(TextHelpers, CatchAllsTellWhatFailed)
{
    // The helper takes no argument and depends on the exception being handled, so it has to be
    // called inside the catch block.
    const auto textOf = [](const std::function<void()> &thrower) {
        try {
            thrower();
        } catch (...) {
            return VT::currentExceptionText();
        }
        return QStringLiteral("nothing thrown");
    };
    EXPECT_EQ(textOf([] { throw std::runtime_error("disk full"); }), QStringLiteral("disk full"));
    // The text of bad_alloc differs between standard libraries, so the expected value is asked
    // from the library itself.
    EXPECT_EQ(textOf([] { throw std::bad_alloc(); }), QString::fromLatin1(std::bad_alloc().what()));
    EXPECT_EQ(textOf([] { throw 42; }), QStringLiteral("an exception of unknown type"));
}

TEST(TextHelpers, TextFunctions)
{
    using Fn = QString (*)(const QString &);
    struct Case
    {
        Fn fn;
        const char *in;
        const char *out;
    };
    // valueAfterEquals splits at the first equals sign and returns the whole text when there is
    // none. The word functions trim the ends and collapse runs of spaces, but a tab does not start
    // a new word. The one-argument sanitizeFileName keeps the slash.
    const Case cases[] = {
        {VT::valueAfterEquals, "a=b=c", "b=c"},
        {VT::valueAfterEquals, "a=", ""},
        {VT::valueAfterEquals, "abc", "abc"},
        {VT::valueAfterEquals, "", ""},
        {VT::underscoresToSpaces, "a_b__c", "a b  c"},
        {VT::spacesToUnderscores, "a b  c", "a_b__c"},
        {VT::capitalizeWords, "  hello   wide  world ", "Hello Wide World"},
        {VT::capitalizeWords, "tab\tinside", "Tab\tinside"},
        {VT::lowercaseWordInitials, " Hello  World", "hello world"},
        {VT::sanitizeFileName, "a:b*c?d\"e<f>g|h/i", "a_b_c_d_e_f_g_h/i"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.fn(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
    EXPECT_EQ(VT::joinWithComma({QStringLiteral("a"), QStringLiteral("b")}), "a, b");
}

TEST(TextHelpers, SanitizedFileNameIsOneComponent)
{
    struct Case
    {
        QString in;
        QChar replacement;
        QString out;
    };
    // With a replacement character given, slashes, backslashes and control characters are replaced
    // as well, one for one. In the third row 0x00 and 0x1F become underscores, while 0x20 is an
    // ordinary space and stays. Leading dots and accented letters are kept.
    const Case cases[] = {
        {QStringLiteral("a/b:c"), QLatin1Char('_'), QStringLiteral("a_b_c")},
        {QStringLiteral("..\\x*y?z\"<>|"), QLatin1Char('-'), QStringLiteral("..-x-y-z----")},
        {QStringLiteral("tab\there\nnul") + QChar(0) + QChar(0x1F) + QChar(0x20), QLatin1Char('_'),
         QStringLiteral("tab_here_nul__ ")},
        {QStringLiteral("caf\u00e9 ok.txt"), QLatin1Char('_'), QStringLiteral("caf\u00e9 ok.txt")},
        {QString(), QLatin1Char('_'), QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VT::sanitizeFileName(c.in, c.replacement), c.out) << c.in.toStdString();
}

TEST(TextHelpers, Predicates)
{
    using Fn = bool (*)(const QString &);
    struct Case
    {
        Fn fn;
        const char *in;
        bool result;
    };
    // Text without a line ending satisfies neither line ending check. isMacAddress accepts an
    // empty string, but rejects dashes and anything short of six groups.
    const Case cases[] = {
        {VT::hasOnlyCrlfLineEndings, "a\r\nb\r\n", true},
        {VT::hasOnlyCrlfLineEndings, "a\r\nb\n", false},
        {VT::hasOnlyCrlfLineEndings, "abc", false},
        {VT::hasOnlyLfLineEndings, "a\nb\n", true},
        {VT::hasOnlyLfLineEndings, "a\r\nb\n", false},
        {VT::hasOnlyLfLineEndings, "abc", false},
        {VT::isMacAddress, "", true},
        {VT::isMacAddress, "00:1A:2b:3C:4d:5E", true},
        {VT::isMacAddress, "00-1A-2b-3C-4d-5E", false},
        {VT::isMacAddress, "00:1A:2b:3C:4d", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.fn(QString::fromLatin1(c.in)), c.result) << c.in;
}

TEST(TextHelpers, PermissionString)
{
    // Modes are octal. Set-user-ID and set-group-ID put a capital S in the execute place even when
    // the execute bit is set. The sticky bit shows t if others may execute (01777) and T if not
    // (01776).
    const std::pair<int, const char *> cases[] = {
        {0755, "rwxr-xr-x"},  {04755, "rwSr-xr-x"}, {02755, "rwxr-Sr-x"}, {01777, "rwxrwxrwt"},
        {01776, "rwxrwxrwT"}, {0, "---------"},     {0644, "rw-r--r--"},
    };
    for (const auto &[mode, text] : cases)
        EXPECT_EQ(VT::permissionString(mode), QString::fromLatin1(text)) << mode;
}

TEST(PlatformInfo, FromTheRunningKernel)
{
    VT::resetPlatformInfo();
    const VT::PlatformInfo &info = VT::platformInfo();
    struct utsname names;
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(info.systemName, QString::fromLocal8Bit(names.sysname));
    // Cuts the release at the first dash, so 6.8.0-45-generic becomes 6.8.0 before it is split at
    // the dots.
    const QString release = QString::fromLocal8Bit(names.release).section(QLatin1Char('-'), 0, 0);
    const QStringList parts = release.split(QLatin1Char('.'));
    // Stops the test here if there is no minor part, since parts.at(1) below requires one.
    ASSERT_GE(parts.size(), 2);
    EXPECT_EQ(info.majorVersion, parts.at(0).toInt());
    EXPECT_EQ(info.minorVersion, parts.at(1).toInt());
    EXPECT_TRUE(info.firstText.isEmpty());
    // A second call must return the same record, not a fresh copy.
    EXPECT_EQ(&VT::platformInfo(), &info);
}

TEST(PlatformInfo, KernelReleases)
{
    struct Case
    {
        const char *release;
        int major, minor, patch;
        const char *version;
    };
    // Whatever follows a dash is ignored and a missing patch number counts as 0, so 5.10 reads as
    // 5.10.0. A release without numbers gives 0.0.0, which isFilled() reports as not filled.
    const Case cases[] = {
        {"5.10", 5, 10, 0, "5.10.0"},
        {"6.1.0-rc3", 6, 1, 0, "6.1.0"},
        {"6.8.0-45-generic", 6, 8, 0, "6.8.0"},
        {"4.19.312", 4, 19, 312, "4.19.312"},
        {"6.18.44-fc-v2771", 6, 18, 44, "6.18.44"},
        {"rolling", 0, 0, 0, "0.0.0"},
        {"", 0, 0, 0, "0.0.0"},
    };
    for (const Case &c : cases) {
        const VT::PlatformInfo info = VT::platformInfoFromRelease(QString::fromLatin1(c.release), "Linux");
        EXPECT_EQ(info.majorVersion, c.major) << c.release;
        EXPECT_EQ(info.minorVersion, c.minor) << c.release;
        EXPECT_EQ(info.patchVersion, c.patch) << c.release;
        EXPECT_EQ(info.isFilled(), c.major != 0) << c.release;
        EXPECT_EQ(VT::platformVersionString(info, false), QString::fromLatin1(c.version)) << c.release;
        EXPECT_EQ(info.systemName, QStringLiteral("Linux"));
    }
    // Passing true shortens 6.1.0 to 6.1, where false keeps the zero patch number.
    EXPECT_EQ(VT::platformVersionString(VT::platformInfoFromRelease(QStringLiteral("6.1.0-rc3"), {}), true),
              QStringLiteral("6.1"));
}

// The first fill races from many threads at once: each gets the one kept
// record, filled.
TEST(PlatformInfo, FirstFillFromManyThreads)
{
    VT::resetPlatformInfo();
    constexpr int kThreads = 8;
    // Both vectors get their full size up front and thread i writes only slot i, so the threads
    // need no lock and no element moves under them.
    std::vector<const VT::PlatformInfo *> seen(kThreads, nullptr);
    std::vector<QString> versions(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&, i] {
            seen[i] = &VT::platformInfo();
            versions[i] = VT::platformVersionString(*seen[i], false);
        });
    }
    // Joining makes the writes of all threads visible before the slots are compared.
    for (std::thread &t : threads)
        t.join();
    const VT::PlatformInfo &kept = VT::platformInfo();
    ASSERT_TRUE(kept.isFilled());
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(seen[i], &kept) << i;
        EXPECT_EQ(versions[i], VT::platformVersionString(kept, false)) << i;
    }
}

TEST(TextHelpers, UrlQueryFromMapInKeyOrder)
{
    // The map puts a before b whatever the insertion order. Ampersands and equals signs inside
    // keys or values are escaped to %26 and %3D so they cannot be taken for separators, while the
    // space and the hash sign stay readable. A null value leaves the bare key, without an equals
    // sign.
    const struct
    {
        QMap<QString, QString> items;
        const char *query;
    } cases[] = {
        {{}, ""},
        {{{QStringLiteral("b"), QStringLiteral("2")}, {QStringLiteral("a"), QStringLiteral("1")}}, "a=1&b=2"},
        {{{QStringLiteral("name"), QStringLiteral("two words")}}, "name=two words"},
        {{{QStringLiteral("k&=#"), QStringLiteral("v&w=x")}}, "k%26%3D#=v%26w%3Dx"},
        {{{QStringLiteral("empty"), QString()}}, "empty"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VT::urlQueryFromMap(c.items), QString::fromUtf8(c.query)) << c.query;
}
