// Turns the key list resources/i18n/en_keys.tsv ("context<TAB>key<TAB>English" per line, "#" comments,
// \t \n \\ escapes) into a Qt Linguist source file, which lrelease then compiles into ":/en.qm".
// A malformed line or a key listed twice in one context fails the build: the catalogue would
// otherwise silently show one of the two texts.
#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QTextStream>
#include <QXmlStreamWriter>
#include <cstdio>

namespace {

QString unescape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // The bound check lets a backslash that ends the field be copied as it is, rather than
        // read past the end.
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar next = text.at(i + 1);
            if (next == QLatin1Char('t')) {
                out += QLatin1Char('\t');
                ++i;
                continue;
            }
            if (next == QLatin1Char('n')) {
                out += QLatin1Char('\n');
                ++i;
                continue;
            }
            if (next == QLatin1Char('\\')) {
                out += QLatin1Char('\\');
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Every argument but the last is a key file; the last is always the output, so at least one
    // key file is required.
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s KEYS.tsv... OUT.ts\n", argv[0]);
        return 2;
    }
    // Contexts in name order, messages in file order within each. Each area keeps its own key
    // list; a key may be listed once across all of them.
    QMap<QString, QList<QPair<QString, QString>>> contexts;
    // This set spans all input files, so the same key in the same context fails even when the two
    // lines come from different files. The same key in two different contexts is allowed.
    QSet<QString> seen;
    int failures = 0;
    for (int arg = 1; arg < argc - 1; ++arg) {
        const char *const inName = argv[arg];
        QFile in(QString::fromLocal8Bit(inName));
        if (!in.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", inName);
            return 1;
        }
        int lineNo = 0;
        // Splitting on '\n' keeps lineNo equal to the line number shown in an editor. The empty
        // piece after a final newline is skipped below.
        const QList<QByteArray> lines = in.readAll().split('\n');
        for (QByteArray raw : lines) {
            ++lineNo;
            // Files saved with CRLF line ends are read the same as LF files.
            if (raw.endsWith('\r'))
                raw.chop(1);
            if (raw.isEmpty() || raw.startsWith('#'))
                continue;
            // A literal tab inside the text makes four fields and fails, so a tab in the text must
            // be written \t. An empty text passes this check.
            const QStringList fields = QString::fromUtf8(raw).split(QLatin1Char('\t'));
            if (fields.size() != 3 || fields.at(0).isEmpty() || fields.at(1).isEmpty()) {
                std::fprintf(stderr, "%s:%d: expected context<TAB>key<TAB>text\n", inName, lineNo);
                ++failures;
                continue;
            }
            const QString key = unescape(fields.at(1));
            // The duplicate check uses the key after unescaping; the context is compared exactly
            // as written.
            if (seen.contains(fields.at(0) + QChar(0x1f) + key)) {
                std::fprintf(stderr, "%s:%d: key listed twice in context %s\n", inName, lineNo,
                    qPrintable(fields.at(0)));
                ++failures;
                continue;
            }
            seen.insert(fields.at(0) + QChar(0x1f) + key);
            contexts[fields.at(0)].append({ key, unescape(fields.at(2)) });
        }
    }
    // Every bad line is reported before exiting, and the output is never opened, so an earlier
    // output file is left as it was.
    if (failures)
        return 1;

    QFile out(QString::fromLocal8Bit(argv[argc - 1]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", argv[argc - 1]);
        return 1;
    }
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeDTD(QStringLiteral("<!DOCTYPE TS>"));
    xml.writeStartElement(QStringLiteral("TS"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("2.1"));
    xml.writeAttribute(QStringLiteral("language"), QStringLiteral("en_US"));
    // QMap iterates in key order, which puts the contexts in name order.
    for (auto it = contexts.cbegin(); it != contexts.cend(); ++it) {
        xml.writeStartElement(QStringLiteral("context"));
        xml.writeTextElement(QStringLiteral("name"), it.key());
        for (const auto &message : it.value()) {
            xml.writeStartElement(QStringLiteral("message"));
            xml.writeTextElement(QStringLiteral("source"), message.first);
            xml.writeTextElement(QStringLiteral("translation"), message.second);
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    // A write error recorded on the file turns into a failing exit code.
    return out.error() == QFileDevice::NoError ? 0 : 1;
}
