/*
 * Tests how Backup2ToolHook works on the file system. Its static resolve maps a path given
 * relative to a root folder to an absolute one and refuses any path that leaves the root.
 * moveFile, removeFile, copyFile, dirContents, recvFileOpenWrite, mkdir and removeLeftAside are
 * then tried on files, folders, hidden entries and symbolic links. Before each test, init builds a
 * fresh tree with three links: one pointing beside the root, one inside it, and one to nothing.
 * The tree helper flattens a folder into text lines, so a whole result is checked in one
 * comparison, and checking tree(outside) after an operation shows that nothing was written through
 * a link.
 */
#include "common/TestSupport.h"
#include "device/Backup2ToolHook.h"

#include <QTemporaryDir>
#include <QTest>
#include <cerrno>

namespace {

using testsupport::readFile;
using testsupport::writeFile;

using Follow = Backup2ToolHook::Follow;

// Every entry below a folder, links as "name -> target", sorted.
QStringList tree(const QString &folder)
{
    // Lines come out depth first: each folder's entries are sorted by name, and a folder's own
    // "name/" line is followed at once by its contents, so two runs over equal trees give equal
    // lists.
    QStringList found;
    QDir base(folder);
    // Held in a std::function so the lambda can call itself for subfolders; it adds to found and
    // reads base by reference.
    const std::function<void(const QString &)> walk = [&](const QString &dir) {
        // Hidden and System widen the listing past what QDir shows by default, so dot-files and
        // non-regular entries are listed too; NoDotAndDotDot keeps "." and ".." out.
        for (const QFileInfo &entry : QDir(dir).entryInfoList(
                 QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
            // Names are relative to the folder first passed in, so a tree taken under two
            // different roots compares equal.
            const QString name = base.relativeFilePath(entry.absoluteFilePath());
            // The link test comes before isDir, because a link to a folder also reports as a
            // folder. A link is written as one line and never walked into, so the walk never
            // leaves the folder.
            if (entry.isSymLink())
                found << name + QStringLiteral(" -> ") + entry.symLinkTarget();
            else if (entry.isDir()) {
                // The trailing slash marks a folder and keeps an empty folder visible in the
                // result.
                found << name + QLatin1Char('/');
                walk(entry.absoluteFilePath());
            } else
                found << name + QLatin1Char('=') + QString::fromUtf8(readFile(entry.absoluteFilePath()));
        }
    };
    walk(folder);
    return found;
}

} // namespace

// The plain hook against a root folder with a device folder "dev" in it and, beside the root, a
// folder "outside" that links inside the root point at.
class TestBackupHook : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    // Set again by init before each test to the "root" folder inside the temporary folder.
    QDir root;
    // A folder beside root that holds secret.txt; tests expect its tree to be exactly
    // {"secret.txt=secret"} after whatever they do.
    QString outside;
    // One hook serves every test function; resolve and removeLeftAside are called as statics
    // instead.
    Backup2ToolHook hook;

    // Absolute path of a root-relative path, for building and reading fixtures directly.
    QString at(const QString &relative) const { return root.absoluteFilePath(relative); }

private slots:
    // QtTest calls init before each test function, so each test sees only this fixture and none of
    // an earlier test's files.
    void init()
    {
        QVERIFY(tmp.isValid());
        // Removes the temporary folder itself along with its contents; mkpath below creates it
        // again together with root/dev.
        QDir(tmp.path()).removeRecursively();
        QDir().mkpath(tmp.path() + QStringLiteral("/root/dev"));
        root = QDir(tmp.path() + QStringLiteral("/root"));
        outside = tmp.path() + QStringLiteral("/outside");
        writeFile(outside + QStringLiteral("/secret.txt"), "secret");
        // dev/out points at the folder beside the root.
        QVERIFY(QFile::link(outside, at(QStringLiteral("dev/out"))));
        // dev/in points at dev/inner, which does not exist until the mkpath below; the link is
        // made while its target is still missing.
        QVERIFY(QFile::link(at(QStringLiteral("dev/inner")), at(QStringLiteral("dev/in"))));
        // dev/dangling points at a path that is never created.
        QVERIFY(QFile::link(tmp.path() + QStringLiteral("/nowhere"), at(QStringLiteral("dev/dangling"))));
        QDir().mkpath(at(QStringLiteral("dev/inner")));
    }

    void resolve_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("through");
        QTest::addColumn<QString>("expected"); // relative to root, empty when refused
        // Each row gives the path, whether the last component is followed (Follow::Through) or
        // taken as the entry itself (Follow::Entry), and the expected result.
        QTest::newRow("plain") << "dev/ab/abcd" << false << "dev/ab/abcd";
        // A ".." that stays inside the root collapses: dev/x/.. is dev.
        QTest::newRow("dot-dot inside") << "dev/x/../ab/abcd" << false << "dev/ab/abcd";
        QTest::newRow("empty") << "" << false << "";
        // An absolute path is refused even when it names an existing place.
        QTest::newRow("absolute") << (QDir::tempPath() + "/x") << false << "";
        QTest::newRow("up and out") << "dev/../../outside/secret.txt" << false << "";
        QTest::newRow("up") << "../outside" << false << "";
        // "dev/.." lands on the root itself, which is refused like anything above it.
        QTest::newRow("root itself") << "dev/.." << false << "";
        // A 7-character path with an embedded NUL between "a" and "b"; it must be refused, not cut
        // short at the NUL.
        QTest::newRow("nul") << QString::fromUtf8("dev/a\0b", 7) << false << "";
        // The link in the middle leads out of the root, so the path is refused although its text
        // stays inside.
        QTest::newRow("through a link out") << "dev/out/secret.txt" << false << "";
        // A middle link whose target is missing cannot be checked, so the path is refused.
        QTest::newRow("through a dangling link") << "dev/dangling/x" << false << "";
        // With Follow::Entry the link itself is the answer, as a removal or move of the link would
        // need, and its target is never consulted.
        QTest::newRow("link out itself") << "dev/out" << false << "dev/out";
        // The same link followed lands beside the root and is refused.
        QTest::newRow("link out followed") << "dev/out" << true << "";
        // Followed, a link that stays inside is accepted, and the path given back still names the
        // link.
        QTest::newRow("link inside followed") << "dev/in" << true << "dev/in";
        // A link in the middle is replaced by its target in the path given back: dev/in/x becomes
        // dev/inner/x.
        QTest::newRow("through a link inside") << "dev/in/x" << false << "dev/inner/x";
    }

    void resolve()
    {
        QFETCH(QString, path);
        QFETCH(bool, through);
        QFETCH(QString, expected);
        QString absolute, error;
        const int rc = Backup2ToolHook::resolve(
            root, path, through ? Follow::Through : Follow::Entry, absolute, error);
        // An empty expectation means refusal, which must come as EACCES together with a message.
        if (expected.isEmpty()) {
            QCOMPARE(rc, EACCES);
            QVERIFY(!error.isEmpty());
        } else {
            QCOMPARE(rc, 0);
            // The expected path is built on root.canonicalPath(), so resolve must give back paths
            // with any links in the root's own location resolved.
            QCOMPARE(absolute, QDir(root.canonicalPath()).absoluteFilePath(expected));
        }
    }

    // A move replaces what is at the target only once the rename succeeded.
    void moveFile()
    {
        QString error;
        writeFile(at("dev/target/old.txt"), "old");
        // A missing source is not an error, and the target stays untouched.
        QCOMPARE(hook.moveFile(root, "dev/missing", "dev/target", error), 0);
        QCOMPARE(readFile(at("dev/target/old.txt")), QByteArray("old"));

        writeFile(at("dev/Snapshot/new.txt"), "new");
        // A folder moved onto an existing folder replaces it whole: old.txt is gone afterwards.
        QCOMPARE(hook.moveFile(root, "dev/Snapshot", "dev/target", error), 0);
        QCOMPARE(tree(at("dev/target")), QStringList { "new.txt=new" });
        // The missing parents dev/a/b are created for the target.
        QCOMPARE(hook.moveFile(root, "dev/target/new.txt", "dev/a/b/c.txt", error), 0);
        QCOMPARE(readFile(at("dev/a/b/c.txt")), QByteArray("new"));

        // A folder cannot go into itself: the rename fails and the target is back in its place.
        writeFile(at("dev/a/b/keep.txt"), "keep");
        // The whole dev tree, links included, is taken before the failing move to show that it
        // leaves no trace.
        const QStringList before = tree(at("dev"));
        // Moving dev/a to dev/a/b would put a folder inside itself.
        QVERIFY(hook.moveFile(root, "dev/a", "dev/a/b", error) != 0);
        QVERIFY(!error.isEmpty());
        QCOMPARE(tree(at("dev")), before);
    }

    void moveOver_data()
    {
        QTest::addColumn<QString>("standing"); // what is at the target before the move
        QTest::newRow("file") << "file";
        QTest::newRow("folder") << "folder";
        QTest::newRow("link") << "link";
        // A folder whose entries include a dot-file, which must go too.
        QTest::newRow("folder with a hidden entry") << "hidden";
    }

    // What stood at the target goes whole, and nothing of it stays beside the moved file: a device
    // backup moves every file it replaces, and what was put aside would pile up unseen.
    void moveOver()
    {
        QFETCH(QString, standing);
        // The source sits in Snapshot, as the device's backup layout moves it out.
        writeFile(at("dev/bk/Snapshot/abcd"), "new");
        if (standing == QLatin1String("file")) {
            writeFile(at("dev/bk/abcd"), "old");
        } else if (standing == QLatin1String("folder")) {
            writeFile(at("dev/bk/abcd/sub/old.txt"), "old");
        } else if (standing == QLatin1String("link")) {
            QVERIFY(QFile::link(outside, at("dev/bk/abcd")));
        } else {
            writeFile(at("dev/bk/abcd/.hidden"), "old");
            writeFile(at("dev/bk/abcd/shown"), "old");
        }
        QString error;
        // Each kind of standing target gets the same move, and all must succeed.
        QCOMPARE(hook.moveFile(root, "dev/bk/Snapshot/abcd", "dev/bk/abcd", error), 0);
        QCOMPARE(tree(at("dev/bk")), (QStringList { "Snapshot/", "abcd=new" }));
        // A link is removed itself, never followed.
        QCOMPARE(tree(outside), QStringList { "secret.txt=secret" });
    }

    // What moves and copies of an earlier build left put aside goes, in the folder and one level
    // down; every other entry stays, hidden or not.
    void removeLeftAside()
    {
        // Removed: a dot-name with ".moving-" and a lowercase/digit suffix, in the folder passed.
        writeFile(at("dev/bk/.abcd.moving-1x2y"), "old");
        // Removed: the ".copy-" form of the same pattern.
        writeFile(at("dev/bk/.Manifest.plist.copy-z9"), "old");
        // Removed one level down, and as a folder it goes with everything in it.
        writeFile(at("dev/bk/ab/.abcd.moving-3k/sub/.x"), "old");
        // A link matching the pattern is removed as a link; the check on outside shows its target
        // survives.
        QVERIFY(QFile::link(outside, at("dev/bk/ab/.efgh.moving-7")));
        writeFile(at("dev/bk/ab/abcd"), "kept");
        writeFile(at("dev/bk/.hidden"), "kept");
        // Kept: nothing follows "moving-".
        writeFile(at("dev/bk/.abcd.moving-"), "kept");
        // Kept: an uppercase suffix does not match.
        writeFile(at("dev/bk/.abcd.moving-UPPER"), "kept");
        // Kept: no leading dot.
        writeFile(at("dev/bk/abcd.moving-1"), "kept");
        // Kept: two levels down is beyond the reach of the cleanup.
        writeFile(at("dev/bk/ab/cd/.abcd.moving-1"), "kept");
        // Static, and it takes the folder to clean as a QDir, not a path relative to a root.
        Backup2ToolHook::removeLeftAside(QDir(at("dev/bk")));
        QCOMPARE(tree(at("dev/bk")),
            (QStringList { ".abcd.moving-=kept", ".abcd.moving-UPPER=kept", ".hidden=kept", "ab/",
                "ab/abcd=kept", "ab/cd/", "ab/cd/.abcd.moving-1=kept", "abcd.moving-1=kept" }));
        QCOMPARE(tree(outside), QStringList { "secret.txt=secret" });
    }

    void removeFile()
    {
        QString error;
        writeFile(at("dev/f.txt"), "f");
        writeFile(at("dev/t/sub/g.txt"), "g");
        QVERIFY(QFile::link(outside, at("dev/t/sub/link")));
        // A missing entry is a success.
        QCOMPARE(hook.removeFile(root, "dev/nothing", error), 0);
        QCOMPARE(hook.removeFile(root, "dev/f.txt", error), 0);
        // A folder goes with its subfolder and the link inside it.
        QCOMPARE(hook.removeFile(root, "dev/t", error), 0);
        QVERIFY(!QFileInfo::exists(at("dev/f.txt")));
        QVERIFY(!QFileInfo(at("dev/t")).exists());
        // A link is removed itself, never followed.
        QCOMPARE(hook.removeFile(root, "dev/out", error), 0);
        QCOMPARE(tree(outside), QStringList { "secret.txt=secret" });

        // A hidden entry stays, so does its folder, and the removal says so.
        writeFile(at("dev/h/.hidden"), "h");
        writeFile(at("dev/h/shown"), "s");
        // EIO, not 0: the visible entry goes, the hidden one and its folder stay, as the tree
        // below shows.
        QCOMPARE(hook.removeFile(root, "dev/h", error), EIO);
        QVERIFY(!error.isEmpty());
        QCOMPARE(tree(at("dev/h")), QStringList { ".hidden=h" });
    }

    void copyFile()
    {
        QString error;
        writeFile(at("dev/src/a.txt"), "a");
        writeFile(at("dev/src/sub/b.txt"), "b");
        QVERIFY(QFile::link(outside + "/secret.txt", at("dev/src/sub/secret-link")));
        writeFile(at("dev/file.txt"), "file");

        // A file copied onto an existing folder gives EEXIST and this exact message.
        QCOMPARE(hook.copyFile(root, "dev/file.txt", "dev/src", error), EEXIST);
        QCOMPARE(error, QStringLiteral("Destination is a folder."));
        // The reverse, a folder onto an existing file, gives EEXIST with the matching message.
        QCOMPARE(hook.copyFile(root, "dev/src", "dev/file.txt", error), EEXIST);
        QCOMPARE(error, QStringLiteral("Destination is a file."));
        // A missing source is a success and creates nothing.
        QCOMPARE(hook.copyFile(root, "dev/missing", "dev/made", error), 0);
        QVERIFY(!QFileInfo::exists(at("dev/made")));

        // A tree into a new place, replacing a file of the same name; links are not copied.
        writeFile(at("dev/copy/sub/b.txt"), "old b");
        QCOMPARE(hook.copyFile(root, "dev/src", "dev/copy", error), 0);
        // The link sub/secret-link is absent from the copy, and sub/b.txt now holds the source's
        // "b".
        QCOMPARE(tree(at("dev/copy")), (QStringList { "a.txt=a", "sub/", "sub/b.txt=b" }));

        // A link standing at the target is replaced, not written through.
        QVERIFY(QFile::link(outside + "/secret.txt", at("dev/copied.txt")));
        // The link at the target is replaced by a regular file; the check on outside shows the
        // secret is unchanged.
        QCOMPARE(hook.copyFile(root, "dev/file.txt", "dev/copied.txt", error), 0);
        QVERIFY(!QFileInfo(at("dev/copied.txt")).isSymLink());
        QCOMPARE(readFile(at("dev/copied.txt")), QByteArray("file"));
        QCOMPARE(tree(outside), QStringList { "secret.txt=secret" });
        // A folder is never copied into a link.
        QCOMPARE(hook.copyFile(root, "dev/src", "dev/in", error), EEXIST);
    }

    void dirContents()
    {
        // A 5-byte file, so size can be checked exactly.
        writeFile(at("dev/list/file.bin"), QByteArray(5, 'x'));
        QDir().mkpath(at("dev/list/folder"));
        QVERIFY(QFile::link(outside, at("dev/list/link")));
        // The order of the returned items is not relied on, so they are sorted by name first.
        QList<Backup2ToolHook::DirItem> items = hook.dirContents(root, "dev/list");
        std::sort(items.begin(), items.end(), [](const auto &a, const auto &b) { return a.name < b.name; });
        // Two items, not three: the link dev/list/link is left out of the listing.
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0].name, QStringLiteral("file.bin"));
        // A regular file reports type 1 and a folder type 2, as the comparisons here expect.
        QCOMPARE(items[0].type, 1);
        QCOMPARE(items[0].size, qint64(5));
        QCOMPARE(items[0].modificationTime, QFileInfo(at("dev/list/file.bin")).lastModified());
        QCOMPARE(items[1].name, QStringLiteral("folder"));
        QCOMPARE(items[1].type, 2);
        // A missing folder gives an empty list, not an error.
        QVERIFY(hook.dirContents(root, "dev/none").isEmpty());
        // A link to a folder beside the root gives an empty list rather than the contents of that
        // folder.
        QVERIFY(hook.dirContents(root, "dev/out").isEmpty());
    }

    void recvFileOpenWrite()
    {
        QString error;
        QFile file;
        // The parents dev/x/y are created and the file is left open for writing.
        QCOMPARE(hook.recvFileOpenWrite(root, "dev/x/y/z.bin", file, error), 0);
        QVERIFY(file.isOpen());
        file.write("first");
        file.close();
        QFile again;
        // Opening again truncates: "first" is replaced, and the file holds only "2".
        QCOMPARE(hook.recvFileOpenWrite(root, "dev/x/y/z.bin", again, error), 0);
        again.write("2");
        again.close();
        QCOMPARE(readFile(at("dev/x/y/z.bin")), QByteArray("2"));

        // A link planted where a received file will go, pointing at the secret beside the root.
        QVERIFY(QFile::link(outside + "/secret.txt", at("dev/planted")));
        QFile planted;
        // The link is replaced by a new regular file; the secret keeps its content.
        QCOMPARE(hook.recvFileOpenWrite(root, "dev/planted", planted, error), 0);
        planted.write("data");
        planted.close();
        QCOMPARE(readFile(at("dev/planted")), QByteArray("data"));
        QCOMPARE(tree(outside), QStringList { "secret.txt=secret" });

        QFile refused;
        // A path through a link that leaves the root is refused with EACCES, and the QFile stays
        // closed.
        QCOMPARE(hook.recvFileOpenWrite(root, "dev/out/new.txt", refused, error), EACCES);
        QVERIFY(!refused.isOpen());
    }

    void mkdir()
    {
        QString error;
        // An existing folder is a success.
        QCOMPARE(hook.mkdir(root, "dev/inner", error), 0);
        // Missing parents are created in one call.
        QCOMPARE(hook.mkdir(root, "dev/n1/n2/n3", error), 0);
        QVERIFY(QFileInfo(at("dev/n1/n2/n3")).isDir());
        writeFile(at("dev/plain"), "p");
        // A file standing at the path gives EEXIST.
        QCOMPARE(hook.mkdir(root, "dev/plain", error), EEXIST);
        // A path through dev/out is refused before anything is made beside the root.
        QCOMPARE(hook.mkdir(root, "dev/out/made", error), EACCES);
        QCOMPARE(tree(outside), QStringList { "secret.txt=secret" });
    }
};

// Builds main() with a QCoreApplication, since these tests need no GUI.
QTEST_GUILESS_MAIN(TestBackupHook)
#include "tst_backuphook.moc"
