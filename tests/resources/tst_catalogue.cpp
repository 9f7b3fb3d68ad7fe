/*
 * Loads the compiled English catalogue from the resources and checks it against every
 * tab-separated key list found under the source tree's resources/i18n folder. Each list line names
 * a context, a key and the English text, and the translator must return that text for that context
 * and key.
 */
#include "common/TestSupport.h"
#include "resources/Resources.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QTranslator>

// The catalogue ":/en.qm" is built from the key list; every key listed there must come back with
// its English text, whatever characters (markup, quotes, escapes, Chinese source texts) it holds.
class TestCatalogue : public QObject {
    Q_OBJECT

private slots:
    void everyListedKeyTranslates()
    {
        tr_initResources();
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(":/en.qm")));

        const QDir lists(testsupport::sourceDir() + QStringLiteral("/resources/i18n"));
        // Turns the two-character escapes for tab, newline and backslash into the real characters,
        // and is applied to both the key and the expected text.
        const auto unescape = [](QString text) {
            text.replace(QLatin1String("\\t"), QLatin1String("\t"));
            text.replace(QLatin1String("\\n"), QLatin1String("\n"));
            text.replace(QLatin1String("\\\\"), QLatin1String("\\"));
            return text;
        };
        int checked = 0;
        QByteArray all;
        for (const QString &name : lists.entryList({ QStringLiteral("*.tsv") }, QDir::Files)) {
            QFile list(lists.filePath(name));
            QVERIFY2(list.open(QIODevice::ReadOnly), qPrintable(name));
            // The added newline keeps a file without a final newline from joining its last line to
            // the next file's first line.
            all += list.readAll() + '\n';
        }
        for (const QByteArray &raw : all.split('\n')) {
            // Skips blank lines, including those the added newlines make, and comment lines.
            if (raw.isEmpty() || raw.startsWith('#'))
                continue;
            const QStringList fields = QString::fromUtf8(raw).split(QLatin1Char('\t'));
            // A line without exactly context, key and text as three tab-separated fields fails the
            // test.
            QCOMPARE(fields.size(), 3);
            const QByteArray context = fields.at(0).toUtf8();
            const QByteArray key = unescape(fields.at(1)).toUtf8();
            QCOMPARE(translator.translate(context.constData(), key.constData()), unescape(fields.at(2)));
            ++checked;
        }
        // Guards against an empty or missing folder, where the loop above would pass without
        // checking anything.
        QVERIFY(checked > 50);
        // This text holds a backslash followed by " /", so an escaped backslash must reach the
        // catalogue as one backslash.
        QVERIFY(translator.translate("LocalDbSelForm", "IDS_INVALID_LOCALDB_NAME")
                    .contains(QLatin1String("\\ /")));
    }
};

QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
