// One smart group of five rules (name contains, a platform option, any iOS
// device, a report In over 50,000 sorted identifiers, a directory user with
// an in-memory resolver) decided for 1,000, 10,000 and 100,000 synthetic
// clients in three ways in one run:
//   Builder    one ExpressionBuilder, its tree built once;
//   PlainLoop  the same predicate as plain C++ over the same records;
//   ReRead     the definition read from its JSON and set on a builder anew
//              for every client.
// A one-rule group comparing the client's name with a number ("<" 5) is
// timed beside them. Allocations per client and the growth of the heap in
// use across evaluations are counted for the builder. The ratios are
// printed at the end. Run by hand:
//     build/bench/smart_group_eval_bench [--benchmark_filter=...]
#include "testing/AllocationCounter.h"
#include "bench/MedianReporter.h"
#include "core/Platform.h"
#include "expression/ExpressionBuilder.h"
#include "expression/ExpressionClientInfo.h"
#include "expression/ExpressionQueryResults.h"
#include "expression/ExpressionRule.h"
#include "expression/ExpressionSerializer.h"
#include "model/HashTaggedJsonQuery.h"

#include <QCoreApplication>
#include <QHash>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Kept in ascending order, because main takes the first entry as the small size and the last as
// the large one for its scaling ratio.
constexpr int kClientCounts[] = {1000, 10000, 100000};
constexpr int kReportIdentifiers = 50000;
constexpr int kDirectoryUsers = 100; // user0 .. user99, half of them staff
constexpr int kRepetitions = 5;
constexpr int kGrowthPasses = 20; // evaluation passes between heap readings

// The raw string pieces are joined with nothing between them, so each piece has to carry its own
// commas and brackets. With "logic" set to "any", one matching rule is enough for a client to
// match.
const QByteArray kGroup = R"({"criteria":{"expressions":[)"
                          R"({"data_type":"string","operator":"contains","qualifier":"lab","source":"client_name"},)"
                          R"({"data_type":"options","operator":"is","qualifier":"W","source":"client_platform"},)"
                          R"({"data_type":"options","operator":"is","qualifier":"any_ios","source":"ios_device_type"},)"
                          R"({"data_type":"query","operator":"in","qualifier":{"query":{"class":"Client"}},)"
                          R"("source":"inventory"},)"
                          R"({"data_type":"ldap_group_specifier_recursive","operator":"in",)"
                          R"("qualifier":["CN=Staff"],"source":"ldap_user"}],)"
                          R"("logic":"any"},"type":"smart_group","version":2})";

// The qualifier 5 has no quotes, so it is read as a JSON number while client_name supplies text;
// that mix of types is what this rule times.
const QByteArray kTextAgainstNumber = R"({"criteria":{"expressions":[)"
                                      R"({"data_type":"string","operator":"<","qualifier":5,"source":"client_name"}],)"
                                      R"("logic":"all"},"type":"smart_group","version":2})";

const QString kStaffGroup = QStringLiteral("CN=Staff");

struct Directory
{
    QHash<QString, QStringList> groups;

    // A static function with a context pointer, so that its address fits the plain function
    // pointer in the client record. The context has to be a Directory. A specifier that is not in
    // the table leaves members empty, since QHash::value returns a default list, and earlier
    // contents of members are replaced.
    static void resolve(void *context, bool, const QString &specifier, QStringList &members)
    {
        members = static_cast<const Directory *>(context)->groups.value(specifier);
    }
};

// Everything the three ways share: the clients, the report's answer, the
// directory and the platform codes that the "W" option stands for.
struct World
{
    std::vector<ExpressionClientInfo> clients;
    ExpressionQueryResults results;
    std::vector<ucgid_t> reportIds; // sorted
    Directory directory;
    std::vector<char> windowsCodes; // sorted

    explicit World(int count)
    {
        for (int id : VT::windowsPlatformCodes())
            windowsCodes.push_back(char(id));
        // Sorted after the narrowing to char, because plainMatch searches in char order: where
        // char is signed, a code above 127 becomes negative and moves to the front.
        std::sort(windowsCodes.begin(), windowsCodes.end());
        const char macCode = char(VT::intelMacPlatformCodes().first());

        QStringList staff;
        // Steps by two, so staff holds user0, user2 and so on up to user98, 50 names.
        for (int i = 0; i < kDirectoryUsers; i += 2)
            staff.append(QStringLiteral("user%1").arg(i));
        directory.groups.insert(kStaffGroup, staff);

        // Every third identifier, so that about a third of the clients are
        // in the report.
        for (int i = 0; i < kReportIdentifiers; ++i)
            reportIds.push_back(ucgid_t(i) * 3 + 1);
        const QList<ucgid_t> ids(reportIds.cbegin(), reportIds.cend());
        std::unique_ptr<Rule> group(ExpressionSerializer::load(kGroup, false));
        const QSharedPointer<Rule> shared(group.release());
        // The key for the results is made from the value of the parsed rule itself rather than
        // from a second copy of the query, so changing the query in kGroup needs no change here.
        // Each query rule found gets the same list of identifiers.
        for (const QSharedPointer<Rule> &report :
             ExpressionBuilder::collectExpressionRulesOfRhsType(shared, ExpressionDataType::Query))
            results.insert(HashTaggedJsonQuery(report.staticCast<ExpressionRule>()->value().toMap()),
                           QVariant::fromValue(ids));

        clients.resize(count);
        for (int i = 0; i < count; ++i) {
            ExpressionClientInfo &c = clients[i];
            // Identifiers are odd and start at 1, so none is 0, which plainMatch treats as not in
            // a report. Client i is in the report when i is a multiple of 3 below 75,000: i = 3
            // has identifier 7, which is 2 * 3 + 1, while i = 75,000 has 150,001, past the last
            // report identifier 149,998.
            c.id = ucgid_t(i) * 2 + 1;
            // The divisors 7, 5, 11 and 13 used in this loop share no factor, so the rules match
            // in varying combinations instead of always on the same clients.
            c.name = (i % 7 == 0 ? QStringLiteral("lab-%1") : QStringLiteral("office-%1")).arg(i);
            c.hasPlatform = true;
            c.platform = i % 5 == 0 ? windowsCodes.front() : macCode;
            c.hasIOSDeviceType = i % 11 == 0;
            c.iosDeviceType = 1 + i % 3;
            // The numbers run from 1 to 100, one past the directory's last user, so user100 is in
            // no group. Client 1 has user2 and is staff; client 2 has user3 and is not.
            c.ldapUserNames = QStringList{QStringLiteral("user%1").arg(i % kDirectoryUsers + 1)};
            // These clients have a second name that is staff, so the user rule has to look past
            // the first name: client 26 has user27, which does not match, and then user0, which
            // does.
            if (i % 13 == 0)
                c.ldapUserNames.append(QStringLiteral("user0"));
            c.resolveGroupMembers = &Directory::resolve;
            // Points into this World, so a World must stay at its address while its clients are in
            // use; a copied or moved one would leave them pointing at the old directory. world()
            // therefore keeps each one behind a unique_ptr.
            c.resolverContext = &directory;
        }
    }

    // The group as plain C++: every rule is decided, as the builder does.
    bool plainMatch(const ExpressionClientInfo &c) const
    {
        const bool name = c.name.contains(QLatin1String("lab"));
        const bool platform =
            c.hasPlatform && std::binary_search(windowsCodes.cbegin(), windowsCodes.cend(), c.platform);
        const bool ios = c.hasIOSDeviceType && c.iosDeviceType >= 1 && c.iosDeviceType <= 3;
        const bool report = c.id != 0 && std::binary_search(reportIds.cbegin(), reportIds.cend(), c.id);
        QStringList members;
        // The group is resolved again for each client, so the plain loop also pays for the
        // directory lookup. The list is implicitly shared, so its names are not copied.
        c.resolveGroupMembers(c.resolverContext, true, kStaffGroup, members);
        const bool user = std::any_of(c.ldapUserNames.cbegin(), c.ldapUserNames.cend(),
                                      [&members](const QString &n) { return members.contains(n); });
        // The five results are already computed, so | only joins them; returning early above would
        // make this loop cheaper than the work it is compared with.
        return name | platform | ios | report | user;
    }
};

const World &world(int count)
{
    // Built on the first request for a count and kept until the program ends, so all ways and
    // repetitions use the same records. The benchmarks call this before their timed loop, which
    // keeps the building out of the figures.
    static std::map<int, std::unique_ptr<World>> worlds;
    auto &slot = worlds[count];
    if (!slot)
        slot = std::make_unique<World>(count);
    return *slot;
}

QSharedPointer<Rule> readGroup(const QByteArray &json)
{
    return QSharedPointer<Rule>(ExpressionSerializer::load(json, false));
}

// Figures that have to outlive the benchmark's State, so that main can print them after all runs.
struct Counts
{
    double allocationsPerClient = 0;
    long long heapGrowthBytes = 0;
    int matches = 0;
};
// Keyed by client count. The library calls a benchmark function several times, and each call
// overwrites its entry, so the last run's figures remain.
std::map<int, Counts> builderCounts;
std::map<int, int> plainMatches;

std::uint64_t allocations()
{
    return vttest::allocationCount() + vttest::mallocCount();
}

void builderBench(benchmark::State &state, int count)
{
    const World &w = world(count);
    ExpressionBuilder builder;
    // Returning here leaves no entry in builderCounts, which main allows for by looking counts up
    // with find.
    if (!builder.setRule(readGroup(kGroup))) {
        state.SkipWithError("the group did not build");
        return;
    }
    const auto pass = [&] {
        int matches = 0;
        for (const ExpressionClientInfo &client : w.clients)
            matches += builder.evaluate(&w.results, &client);
        return matches;
    };
    pass(); // first use: lazily made tables and the tree's chain

    // Read after the warm-up pass, so that one-time allocations are not spread over the clients.
    const std::uint64_t before = allocations();
    std::int64_t passes = 0;
    int matches = 0;
    for (auto _ : state) {
        matches = pass();
        benchmark::DoNotOptimize(matches);
        ++passes;
    }
    // Divided by all evaluations in the timed loop: 6,000 allocations in 3 passes over 1,000
    // clients give 2.0.
    const double perClient = double(allocations() - before) / double(passes * count);

    // The heap in use stays where it was after many more evaluations.
    const std::size_t heapBefore = mallinfo2().uordblks;
    for (int i = 0; i < kGrowthPasses; ++i)
        benchmark::DoNotOptimize(pass());
    const std::size_t heapAfter = mallinfo2().uordblks;

    state.counters["allocs/client"] = perClient;
    // The heap readings are unsigned, so each is converted before subtracting; a heap that shrank
    // then shows as a negative number instead of wrapping to a huge one.
    state.counters["heap_growth_B"] = double(heapAfter) - double(heapBefore);
    state.SetItemsProcessed(state.iterations() * count);
    builderCounts[count] = Counts{perClient, (long long)heapAfter - (long long)heapBefore, matches};
}

void plainLoopBench(benchmark::State &state, int count)
{
    const World &w = world(count);
    // Declared outside the timed loop so that the last pass's count is still there for main to
    // compare with the builder's.
    int matches = 0;
    for (auto _ : state) {
        matches = 0;
        for (const ExpressionClientInfo &client : w.clients)
            matches += w.plainMatch(client);
        benchmark::DoNotOptimize(matches);
    }
    state.SetItemsProcessed(state.iterations() * count);
    plainMatches[count] = matches;
}

void reReadBench(benchmark::State &state, int count)
{
    const World &w = world(count);
    for (auto _ : state) {
        int matches = 0;
        for (const ExpressionClientInfo &client : w.clients) {
            // Made inside the client loop, so reading the JSON, building the tree, evaluating once
            // and destroying it are all timed for each client.
            ExpressionBuilder builder;
            builder.setRule(readGroup(kGroup));
            matches += builder.evaluate(&w.results, &client);
        }
        benchmark::DoNotOptimize(matches);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void textAgainstNumberBench(benchmark::State &state, int count)
{
    const World &w = world(count);
    ExpressionBuilder builder;
    builder.setRule(readGroup(kTextAgainstNumber));
    for (auto _ : state) {
        int matches = 0;
        for (const ExpressionClientInfo &client : w.clients)
            matches += builder.evaluate(&w.results, &client);
        benchmark::DoNotOptimize(matches);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

std::string name(const char *way, int count)
{
    // Used both to register a benchmark and to find its median, so the two agree: Builder with
    // 1000 gives BM_Builder_1000.
    return std::string("BM_") + way + "_" + std::to_string(count);
}

void registerAll()
{
    // The labels must match those main passes to perClient; a label that is not found there yields
    // 0 and its ratio is left out without a message.
    const std::pair<const char *, void (*)(benchmark::State &, int)> ways[] = {
        {"Builder", builderBench},
        {"PlainLoop", plainLoopBench},
        {"ReRead", reReadBench},
        {"TextAgainstNumber", textAgainstNumberBench},
    };
    for (int count : kClientCounts) {
        for (const auto &[way, bench] : ways) {
            benchmark::RegisterBenchmark(name(way, count).c_str(), bench, count)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Repetitions(kRepetitions);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    registerAll();
    benchmark::Initialize(&argc, argv);
    vtbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto perClient = [&reporter](const char *way, int count) {
        const auto it = reporter.medians.find(name(way, count));
        // A benchmark left out by the filter has no median and gives 0, which the code below takes
        // as no figure.
        return it != reporter.medians.end() ? it->second / count : 0.0;
    };
    const int small = kClientCounts[0];
    const int large = kClientCounts[std::size(kClientCounts) - 1];
    // A ratio near 1 means the cost per client does not depend on the number of clients: 1 ms for
    // 1,000 and 150 ms for 100,000 would print 1.50.
    if (perClient("Builder", small) > 0 && perClient("Builder", large) > 0)
        std::printf("median time per client, builder, %d / %d clients: %.2f (target at most 2)\n", large, small,
                    perClient("Builder", large) / perClient("Builder", small));
    for (int count : kClientCounts) {
        const double builder = perClient("Builder", count);
        // The builder's time is the divisor in the ratios below, so a size without it is skipped.
        if (builder <= 0)
            continue;
        if (const double plain = perClient("PlainLoop", count); plain > 0)
            std::printf("%d clients, builder / plain loop: %.2f (target at most 25)\n", count, builder / plain);
        // Here the builder is the divisor, so a larger figure is better, unlike the plain loop
        // ratio above.
        if (const double reRead = perClient("ReRead", count); reRead > 0)
            std::printf("%d clients, re-reading / builder: %.2f (target at least 10)\n", count, reRead / builder);
        if (const double text = perClient("TextAgainstNumber", count); text > 0)
            std::printf("%d clients, text-against-number rule / builder: %.2f\n", count, text / builder);
        const auto counts = builderCounts.find(count);
        if (counts != builderCounts.end()) {
            std::printf("%d clients, builder: %.2f allocations per client, heap growth over %d passes: %lld bytes\n",
                        count, counts->second.allocationsPerClient, kGrowthPasses, counts->second.heapGrowthBytes);
            // Checks the two ways against each other and prints only when their match counts
            // differ; it is skipped if the plain loop did not run.
            const auto plain = plainMatches.find(count);
            if (plain != plainMatches.end() && plain->second != counts->second.matches)
                std::printf("%d clients: the builder matched %d, the plain loop %d\n", count, counts->second.matches,
                            plain->second);
        }
    }
    // The targets are only printed; missing one does not change the exit status.
    return 0;
}
