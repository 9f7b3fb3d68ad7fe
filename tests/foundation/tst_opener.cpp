/*
 * Tests how opener turns URL and path inputs into one launcher call. The launcher is replaced by a
 * lambda that records the program and arguments instead of starting anything. init installs the
 * recorder and clears the record before every row, and cleanup puts back an empty Launcher. Each
 * row of targets_data names the input, which entry point to call, and the single argument expected
 * after xdg-open. An empty expected argument means the call must return false and record nothing.
 */
#include "foundation/Opener.h"

#include <QDir>
#include <QtTest>

class TestOpener : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_calls.clear();
        opener::setLauncher([this](const QString &program, const QStringList &args) {
            m_calls << QStringList { program } + args;
            // Reporting success lets the row check that the opener passes the launcher's result
            // on.
            return true;
        });
    }
    void cleanup() { opener::setLauncher(opener::Launcher()); }

    void targets_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("isUrl");
        QTest::addColumn<QString>("argument"); // empty: refused, nothing started

        const QString cwd = QDir::currentPath();
        QTest::newRow("absolute path") << "/tmp/a b;$(x)" << false << "/tmp/a b;$(x)";
        // A relative path is made absolute against the current folder, so "-rf" reaches the
        // launcher as a path and not as an option.
        QTest::newRow("relative path") << "-rf" << false << cwd + "/-rf";
        QTest::newRow("empty path") << "" << false << "";
        // The space in the query is percent-encoded in the argument.
        QTest::newRow("web address") << "https://example.org/a?b=c d" << true
                                     << "https://example.org/a?b=c%20d";
        QTest::newRow("mail address") << "mailto:a@b.c" << true << "mailto:a@b.c";
        // A file URL is handed over as a local path, with %20 decoded back to a space.
        QTest::newRow("file address") << "file:///tmp/x%20y" << true << "/tmp/x y";
        // Text without a scheme is refused, whether it looks like an option or like a host name.
        QTest::newRow("option-like text") << "--help" << true << "";
        QTest::newRow("no scheme") << "example.org" << true << "";
    }

    void targets()
    {
        QFETCH(QString, target);
        QFETCH(bool, isUrl);
        QFETCH(QString, argument);
        const bool started = isUrl ? opener::openUrl(target) : opener::openPath(target);
        // A call reports success exactly when an argument was expected.
        QCOMPARE(started, !argument.isEmpty());
        if (argument.isEmpty())
            QVERIFY(m_calls.isEmpty());
        else
            QCOMPARE(m_calls, (QList<QStringList> { QStringList { "xdg-open", argument } }));
    }

private:
    QList<QStringList> m_calls;
};

QTEST_GUILESS_MAIN(TestOpener)
#include "tst_opener.moc"
