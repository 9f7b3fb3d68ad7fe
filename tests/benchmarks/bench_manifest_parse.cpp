// Parses a generated "Manifest.db" of 200,000 records, plain and encrypted, and prints records
// per second; times the password unlock of the encrypted backup next to OpenSSL's own PBKDF2 for
// the same iteration counts, which bounds what any unlock can do.
//
//   bench_manifest_parse [--count N] [--iterations N] [--dp-iterations N] [--runs N]

#include "BenchPairs.h"
#include "backup/Keybag.h"
#include "backup/MBDBParser.h"
#include "backup/QOpenSSLEVPAES.h"
#include "foundation/PlistCFType.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>
#include <openssl/evp.h>
#include <stdexcept>

namespace {

// The same password is given to the generator for the encrypted backup and to both unlock timings.
// The plain parse gets an empty password because timeParse picks the password by whether the key
// is empty.
const QString kPassword = QStringLiteral("benchmark password");

// Runs the Python backup generator with a fixed seed, so every run of the benchmark parses the
// same records; extra carries the encryption options. It waits without a time limit and turns a
// failed start, a crash or a nonzero exit into an exception that main reports.
void generate(const QString &folder, int count, const QStringList &extra)
{
    QProcess gen;
    gen.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString script = QStringLiteral(TR_SOURCE_DIR "/tests/backupgen/backupgen.py");
    gen.start(QStringLiteral(TR_PYTHON),
        QStringList { script, QStringLiteral("large"), folder, QStringLiteral("--count"),
            QString::number(count), QStringLiteral("--seed"), QStringLiteral("bench") }
            + extra);
    if (!gen.waitForFinished(-1) || gen.exitCode() != 0)
        throw std::runtime_error("the backup generator failed");
}

// Processor time of the whole process across all its threads, in seconds, so time spent waiting on
// the disk or on other processes is left out.
double cpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Wall times of the runs, and their processor times: on a shared machine the second shows what
// the parse itself costs.
struct Timing {
    bench::Runs wall;
    bench::Runs cpu;
};

// Parses the folder runs times, timing wall and processor time around each parse alone. records
// gets the item count of the last run; with runs at 0 it keeps the caller's value and both Runs
// stay empty.
Timing timeParse(const QString &folder, const QByteArray &key, const QString &copy, int runs, int *records)
{
    Timing timing;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        const double cpu = cpuSeconds();
        t.start();
        const MBDBParser::MBDBItemMap map
            = MBDBParser::parse(QDir(folder), key, copy, key.isEmpty() ? QString() : kPassword);
        const double wall = t.nsecsElapsed() / 1e9;
        timing.wall.add(wall);
        timing.cpu.add(cpuSeconds() - cpu);
        *records = map.items.size();
    }
    return timing;
}

// Rates come from the medians, e.g. 200000 records with a median wall time of 0.5 s print 400000
// records/s; the parenthesised range is the fastest and slowest wall time.
void printParse(const char *what, int records, const Timing &t)
{
    const double wall = t.wall.median(), cpu = t.cpu.median();
    std::printf(
        "%s %d records in %.3f s (%.3f-%.3f) = %.0f records/s (processor time %.3f s = %.0f records/s), "
        "medians of %zu runs\n",
        what, records, wall, t.wall.min(), t.wall.max(), records / wall, cpu, records / cpu,
        t.wall.times.size());
}

// Repeats with OpenSSL alone the two derivations the keybag header asks for: PBKDF2-HMAC-SHA256
// over the password with DPSL and DPIC rounds, then PBKDF2-HMAC-SHA1 over that 32-byte result with
// SALT and ITER rounds. Only the two derivations are timed.
double opensslBound(const _KeybagInfo &bag)
{
    auto count = [&](const char *tag) {
        const QByteArray v = bag.header.value(QLatin1String(tag));
        // Reads four bytes as a big-endian count, e.g. 00 00 27 10 gives 10000; the tag is
        // expected to hold at least four bytes.
        return int((uchar(v[0]) << 24) | (uchar(v[1]) << 16) | (uchar(v[2]) << 8) | uchar(v[3]));
    };
    const QByteArray password = kPassword.toUtf8();
    const QByteArray dpsl = bag.header.value(QStringLiteral("DPSL"));
    const QByteArray salt = bag.header.value(QStringLiteral("SALT"));
    unsigned char first[32], second[32];
    QElapsedTimer t;
    t.start();
    PKCS5_PBKDF2_HMAC(password.constData(), password.size(),
        reinterpret_cast<const unsigned char *>(dpsl.constData()), dpsl.size(), count("DPIC"), EVP_sha256(),
        32, first);
    PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(first), 32,
        reinterpret_cast<const unsigned char *>(salt.constData()), salt.size(), count("ITER"), EVP_sha1(), 32,
        second);
    return t.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Defaults used when an option is not given. Options are read as name and value pairs; unknown
    // names are skipped, and a value that is not a number becomes 0 through toInt.
    int count = 200000, iterations = 10000, dpIterations = 10000000, runs = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const int value = args.at(i + 1).toInt();
        if (args.at(i) == QLatin1String("--count"))
            count = value;
        else if (args.at(i) == QLatin1String("--iterations"))
            iterations = value;
        else if (args.at(i) == QLatin1String("--dp-iterations"))
            dpIterations = value;
        else if (args.at(i) == QLatin1String("--runs"))
            runs = value;
    }
    try {
        // Removing the temporary folder takes both generated backups with it, also when an
        // exception leaves the try block.
        QTemporaryDir tmp;
        const QString plain = tmp.filePath(QStringLiteral("plain"));
        const QString encrypted = tmp.filePath(QStringLiteral("encrypted"));
        bench::printLoadAverage();
        std::printf("generating %d records, plain and encrypted (ITER %d, DPIC %d)...\n", count, iterations,
            dpIterations);
        // Flushed so the line shows before the long generation, also when stdout is a pipe.
        std::fflush(stdout);
        generate(plain, count, {});
        generate(encrypted, count,
            { QStringLiteral("--password"), kPassword, QStringLiteral("--iterations"),
                QString::number(iterations), QStringLiteral("--dp-iterations"),
                QString::number(dpIterations) });

        int records = 0;
        const Timing plainTiming = timeParse(plain, QByteArray(), QString(), runs, &records);
        printParse("plain parse:     ", records, plainTiming);

        // The keybag and the wrapped manifest key are read from the encrypted backup's
        // Manifest.plist.
        QFile plist(QDir(encrypted).filePath(QStringLiteral("Manifest.plist")));
        plist.open(QIODevice::ReadOnly);
        const PlistCFType manifest = PlistCFType::createCFPropertyList(plist.readAll());
        const QByteArray keybagBytes = manifest.get(QStringLiteral("BackupKeyBag")).CFDataBytes();
        const QByteArray manifestKeyField = manifest.get(QStringLiteral("ManifestKey")).CFDataBytes();

        _KeybagInfo bag = parseKeybag(keybagBytes);
        const bench::Pairs unlock = bench::alternate(
            runs,
            [&](int) {
                // Reparsed on each run so every unlock starts from the locked keybag and not from
                // the one unlocked before. The parse stays outside the timer.
                bag = parseKeybag(keybagBytes);
                QElapsedTimer t;
                t.start();
                if (!unlockWithPasscode(kPassword.toUtf8(), bag))
                    throw std::runtime_error("the password does not unlock the keybag");
                return t.nsecsElapsed() / 1e9;
            },
            [&](int) { return opensslBound(bag); });
        // The expected ratio is close to 1 because the unlock has to do at least these two
        // derivations.
        unlock.print("unlock", "OpenSSL PBKDF2 alone", "s", "close to 1");

        QByteArray manifestKey;
        // Tries the class keys one after another and stops at the first one that unwraps a
        // non-empty key; the first four bytes of ManifestKey are left out of what is unwrapped.
        for (auto it = bag.classKeys.constBegin(); it != bag.classKeys.constEnd() && manifestKey.isEmpty();
             ++it)
            manifestKey = unwrapKeyForClass(bag, it.key(), manifestKeyField.mid(4));
        const QString copy = QDir(encrypted).filePath(QStringLiteral("Manifest-decrypted.db"));
        QElapsedTimer t;
        t.start();
        {
            QFile in(QDir(encrypted).filePath(QStringLiteral("Manifest.db")));
            QFile out(copy);
            in.open(QIODevice::ReadOnly);
            out.open(QIODevice::WriteOnly);
            QOpenSSLEVPAES cipher;
            cipher.init(EVP_aes_256_cbc(), manifestKey, QByteArray(16, '\0'), false);
            // The file is streamed in chunks of 8192 bytes. The enclosing block closes both files
            // before the copy's size is read below.
            if (cipher.updateAll(&in, &out, 8192) < 0 || cipher.finalAll(&out, 8192) < 0)
                throw std::runtime_error("Manifest.db does not decrypt");
        }
        // The decryption time includes opening both files.
        const double decryptSecs = t.nsecsElapsed() / 1e9;
        std::printf("decrypt manifest: %.3f s (%lld bytes)\n", decryptSecs,
            static_cast<long long>(QFileInfo(copy).size()));
        // The parser gets the manifest key and the path of the decrypted copy; records is
        // overwritten with the encrypted backup's count.
        const Timing encTiming = timeParse(encrypted, manifestKey, copy, runs, &records);
        printParse("encrypted parse: ", records, encTiming);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_manifest_parse: %s\n", e.what());
        return 1;
    }
    return 0;
}
