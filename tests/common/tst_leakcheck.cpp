// The leak check at the end of every test program of the sanitizer build: where it reads the
// thread-local storage of libraries loaded at run time in every thread still running, and which
// leaks its suppressions (tests/lsan.supp) leave out.

#include "common/TestSupport.h"

#include <QApplication>
#include <QLibrary>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QWebFrame>
#include <QWebPage>
#include <QWidget>
#include <QtTest>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

using HeldSlot = void **(*)();

// Threads that hold a string only through the loaded library's thread-local variable and are
// still waiting when the program ends.
class Holders {
public:
    void start(HeldSlot slot, int count)
    {
        for (int i = 0; i < count; ++i) {
            std::thread([this, slot] {
                // The library's block is the thread's first small allocation: it lands at the
                // start of a fresh run of the allocator's blocks, 16 bytes past a page.
                *slot() = ::strdup("held only by a thread-local variable");
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    ++m_ready;
                }
                m_changed.notify_all();
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [] { return false; });
            }).detach();
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_ready == count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_ready = 0;
};

// A block of ours that nothing holds, made once: its size names it in the leak report's summary.
void leakOnce(bool &done, int bytes)
{
    static char *volatile made;
    if (done)
        return;
    done = true;
    made = new char[bytes];
    made[0] = 0;
    made = nullptr;
}

constexpr int kPaintLeak = 37;
constexpr int kRequestLeak = 53;

// Painted through the offscreen platform plugin, whose frames lie below the paint event.
class LeakingWidget : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        static bool done = false;
        leakOnce(done, kPaintLeak);
    }
};

// Asked by QtWebKit for the requests of a page, as the message view's network manager is.
class LeakingAccess : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        static bool done = false;
        leakOnce(done, kRequestLeak);
        return QNetworkAccessManager::createRequest(op, request, data);
    }
};

// The program run again by ourLeakUnderALibrary: one leak of ours made where the library calls us,
// next to everything the library keeps to the end itself.
int leakThenEnd(int &argc, char **argv, const QByteArray &where)
{
    QApplication app(argc, argv);
    if (where == "paint") {
        LeakingWidget widget;
        widget.resize(200, 100);
        widget.show();
        if (!QTest::qWaitForWindowExposed(&widget, testsupport::kPatienceMs))
            return 2;
        QCoreApplication::processEvents();
    } else {
        QWebPage page;
        page.setNetworkAccessManager(new LeakingAccess(&page));
        QSignalSpy loaded(&page, &QWebPage::loadFinished);
        // The picture is asked for while the text is read.
        page.mainFrame()->setHtml(QStringLiteral("<p>text</p><img src=\"missing.png\">"),
            QUrl::fromLocalFile(QDir::tempPath() + QLatin1Char('/')));
        if (!loaded.wait(testsupport::kPatienceMs))
            return 2;
    }
    return 0;
}

} // namespace

class TestLeakCheck : public QObject {
    Q_OBJECT

private slots:
    // Passes here; the program's end is the test. The runtime of GCC 12 takes a thread-local block
    // that begins 16 bytes past a page for one of glibc 2.19 with its bounds in front, reads the
    // allocator's own header there instead and scans from near address 0 for 32 GB: the checker
    // crashed ("Tracer caught signal 11") after every function had passed. The string must still
    // count as held, not leaked.
    void threadLocalOfLoadedLibrary()
    {
        QLibrary module(QStringLiteral(TR_THREAD_LOCAL_MODULE));
        QVERIFY2(module.load(), qPrintable(module.errorString()));
        const auto slot = reinterpret_cast<HeldSlot>(module.resolve("tr_heldSlot"));
        QVERIFY(slot);
        *slot() = ::strdup("held only by the main thread's thread-local variable");
        // Never destroyed: its threads wait on it until the program has ended.
        static Holders *holders = new Holders;
        holders->start(slot, 4);
    }

    // A leak of ours is reported with short stacks, as the suite takes them, and with full ones,
    // as a reader takes them to find its cause, and nothing else is: what the library keeps itself
    // is left out. Suppressing the whole library hid ours whenever the stack was full.
    void ourLeakUnderALibrary_data()
    {
        QTest::addColumn<QByteArray>("where");
        QTest::addColumn<bool>("fullStacks");
        QTest::addColumn<QByteArray>("function");
        QTest::addColumn<int>("bytes");
        QTest::newRow("paint event through the offscreen platform, short stacks")
            << QByteArray("paint") << false << QByteArray("paintEvent") << kPaintLeak;
        QTest::newRow("paint event through the offscreen platform, full stacks")
            << QByteArray("paint") << true << QByteArray("paintEvent") << kPaintLeak;
        QTest::newRow("request QtWebKit makes, short stacks")
            << QByteArray("request") << false << QByteArray("createRequest") << kRequestLeak;
        QTest::newRow("request QtWebKit makes, full stacks")
            << QByteArray("request") << true << QByteArray("createRequest") << kRequestLeak;
    }

    void ourLeakUnderALibrary()
    {
        QFETCH(QByteArray, where);
        QFETCH(bool, fullStacks);
        QFETCH(QByteArray, function);
        QFETCH(int, bytes);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TR_LEAKCHECK_LEAK"), QString::fromLatin1(where));
        QString options = env.value(QStringLiteral("ASAN_OPTIONS"));
        options += (options.isEmpty() ? QString() : QStringLiteral(":"))
            + QStringLiteral("fast_unwind_on_malloc=%1").arg(fullStacks ? 0 : 1);
        env.insert(QStringLiteral("ASAN_OPTIONS"), options);
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(program.waitForFinished(testsupport::kPatienceMs));
        const QByteArray report = program.readAllStandardError();
        QVERIFY2(program.exitCode() != 2, "the window or the page never came");
        QVERIFY2(report.contains("LeakSanitizer: detected memory leaks"),
            QByteArray("no leak reported, ours left out with the library's:\n" + report).constData());
        // Inlined frames are named without their class.
        QVERIFY2(QString::fromLatin1(report).contains(
                     QRegularExpression(QStringLiteral(" in (\\S+::)?%1[( ]").arg(QLatin1String(function)))),
            report.constData());
        const QByteArray summary = "SUMMARY: AddressSanitizer: " + QByteArray::number(bytes)
            + " byte(s) leaked in 1 allocation(s).";
        QVERIFY2(report.contains(summary), report.constData());
    }
};

int main(int argc, char *argv[])
{
    const QByteArray leak = qgetenv("TR_LEAKCHECK_LEAK");
    if (!leak.isEmpty())
        return leakThenEnd(argc, argv, leak);
    QApplication app(argc, argv);
    TestLeakCheck test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_leakcheck.moc"
