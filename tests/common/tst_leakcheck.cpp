// The leak check at the end of every test program of the sanitizer build, where it reads the
// thread-local storage of libraries loaded at run time in every thread still running.

#include <QLibrary>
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
};

QTEST_GUILESS_MAIN(TestLeakCheck)
#include "tst_leakcheck.moc"
