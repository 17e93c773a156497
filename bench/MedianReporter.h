#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace vtbench {

// Prints as the console reporter does and keeps the median real time of
// each benchmark run with repetitions, for the ratio a benchmark prints at
// its end.
class MedianReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The ratio of two medians; 0 when either is missing.
    double ratio(const std::string &numerator, const std::string &denominator) const
    {
        const auto a = medians.find(numerator);
        const auto b = medians.find(denominator);
        return a != medians.end() && b != medians.end() && b->second > 0 ? a->second / b->second : 0.0;
    }

    std::map<std::string, double> medians;
};

} // namespace vtbench
