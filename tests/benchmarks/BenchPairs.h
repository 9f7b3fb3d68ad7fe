// Timing shared by the benchmarks. The machine they run on is shared and its load changes from one
// second to the next, so a job and the reference it is compared with are timed in pairs, one right
// after the other, alternating which of the two runs first; the ratio printed is the median of the
// pairs' ratios with its range, never the best of one side against the best of the other. The load
// average at the start tells how busy the machine was.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace bench {

// Prints the three load averages of /proc/loadavg, by default as those at the start of the run.
inline void printLoadAverage(const char *when = "at start")
{
    double one = 0, five = 0, fifteen = 0;
    if (FILE *file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf %lf %lf", &one, &five, &fifteen) != 3)
            one = five = fifteen = 0;
        std::fclose(file);
    }
    std::printf("load average %s: %.2f %.2f %.2f\n", when, one, five, fifteen);
    std::fflush(stdout);
}

// Processor time this process has used so far, user and system, all its threads: beside the wall
// time it shows what a job costs whatever else the shared machine is running.
inline double processorMs()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Writes what earlier work left in the page cache to the disk, untimed: a job that writes much
// would otherwise be slowed by the write-back of the files made before it (the fixture's, or the
// other side's of its pair) and the first run would pay for them.
inline void settleWrites()
{
    ::sync();
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Times of one job over several runs: the median and the range.
struct Runs {
    std::vector<double> times;

    void add(double time) { times.push_back(time); }
    double median() const { return bench::median(times); }
    double min() const { return times.empty() ? 0 : *std::min_element(times.begin(), times.end()); }
    double max() const { return times.empty() ? 0 : *std::max_element(times.begin(), times.end()); }
    // "123.4 (110.2-140.0)" in the unit the times were given in.
    std::string text() const { return number(median()) + " (" + number(min()) + "-" + number(max()) + ")"; }
    // Four significant digits at most, never in exponent form.
    static std::string number(double value)
    {
        char text[32];
        const int decimals = value >= 1000 ? 0 : value >= 100 ? 1 : value >= 10 ? 2 : 3;
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
        return text;
    }
};

// A job timed beside its reference, pair by pair.
struct Pairs {
    Runs job, reference, ratios;

    void add(double jobTime, double referenceTime)
    {
        job.add(jobTime);
        reference.add(referenceTime);
        ratios.add(referenceTime > 0 ? jobTime / referenceTime : 0);
    }
    double ratio() const { return ratios.median(); }
    // "ratio 1.23 (1.10-1.40) over 5 pairs".
    std::string ratioText() const
    {
        char line[96];
        std::snprintf(line, sizeof line, "ratio %.2f (%.2f-%.2f) over %zu pairs", ratios.median(),
            ratios.min(), ratios.max(), ratios.times.size());
        return line;
    }
    // One line: the job's and the reference's median times (with ranges), the median ratio and the
    // goal where there is one.
    void print(const char *jobName, const char *referenceName, const char *unit, const char *goal) const
    {
        std::printf("%s: %s %s; %s: %s %s; %s", jobName, job.text().c_str(), unit, referenceName,
            reference.text().c_str(), unit, ratioText().c_str());
        if (goal)
            std::printf(" (goal: %s)", goal);
        std::printf("\n");
        std::fflush(stdout);
    }
};

// Runs `runs` pairs of job(run) and reference(run), each returning its time; even pairs run the job
// first and odd ones the reference, so neither side always finds the caches warmed by the other.
template <typename Job, typename Reference> Pairs alternate(int runs, Job job, Reference reference)
{
    Pairs pairs;
    for (int run = 0; run < runs; ++run) {
        double jobTime, referenceTime;
        if (run % 2 == 0) {
            jobTime = job(run);
            referenceTime = reference(run);
        } else {
            referenceTime = reference(run);
            jobTime = job(run);
        }
        pairs.add(jobTime, referenceTime);
    }
    return pairs;
}

} // namespace bench
