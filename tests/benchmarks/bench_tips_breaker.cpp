// The message boxes' breaker of long runs on plain texts escaped as a box escapes them: a text of
// "&" only (each a reference in the markup), a file name of letters with escaped ampersands, and
// letters with combining marks. Each text is timed (five runs) beside its first half in
// alternating pairs: the ratio is 2 when the time is linear in the text, 4 when it is quadratic.
// --size changes the length of the whole text (default 100000 characters), --runs the pairs
// (default 11).

#include "BenchPairs.h"
#include "shell/Tips.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <malloc.h>

namespace {

// Processor time of five runs, which a busy machine disturbs less than the wall time of one.
double breakMs(const QString &html)
{
    const double start = bench::processorMs();
    for (int i = 0; i < 5; ++i) {
        const QString out = withBreaksInLongRuns(html);
        if (out.size() < html.size())
            std::fprintf(stderr, "the breaker dropped text\n");
    }
    return bench::processorMs() - start;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int size = 100000;
    int runs = 11;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0)
            size = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::atoi(argv[i + 1]);
    }
    // The allocator keeps what it frees: left to itself it gave the larger text's blocks back to
    // the system after each run and the next run fresh pages, while the half reused its memory,
    // and on a virtual machine the page faults alone made the ratio 6 to 9.
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    bench::printLoadAverage();
    const struct {
        const char *name;
        QString unit;
    } shapes[] = {
        { "ampersands", QStringLiteral("&") },
        { "letters and ampersands", QStringLiteral("R&D_") },
        { "letters with marks", QStringLiteral("e\u0301") },
    };
    for (const auto &shape : shapes) {
        const QString whole = g_plainToRich(shape.unit.repeated(size / shape.unit.size()));
        const QString half = g_plainToRich(shape.unit.repeated(size / shape.unit.size() / 2));
        const bench::Pairs pairs = bench::alternate(
            runs, [&](int) { return breakMs(whole); }, [&](int) { return breakMs(half); });
        const QByteArray name = QByteArray(shape.name) + " of " + QByteArray::number(size);
        pairs.print(name.constData(), "half of it", "ms of processor time for five runs", "2, linear");
    }
    return 0;
}
