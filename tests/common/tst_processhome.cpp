// What every test program is given before its first test runs (ProcessHome.cpp), as the programs it
// starts meet it.

#include "common/TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace testsupport;

class TestProcessHome : public QObject {
    Q_OBJECT

private slots:
    // The generators and peers a test starts import the modules beside them (tests/backupgen,
    // tests/simdevice/simdev), where Python would leave a folder of their byte code in the source
    // tree.
    void pythonLeavesNoByteCode()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writeFile(dir.filePath(QStringLiteral("helper.py")), "VALUE = 'imported'\n");
        writeFile(dir.filePath(QStringLiteral("peer.py")), "import helper\nprint(helper.VALUE)\n");
        QProcess peer;
        peer.start(python(), { dir.filePath(QStringLiteral("peer.py")) });
        QVERIFY(peer.waitForFinished(kPatienceMs));
        QCOMPARE(peer.readAllStandardOutput().trimmed(), QByteArray("imported"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList({ QStringLiteral("helper.py"), QStringLiteral("peer.py") }));
    }
};

QTEST_GUILESS_MAIN(TestProcessHome)
#include "tst_processhome.moc"
