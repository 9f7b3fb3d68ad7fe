/*
 * Runs the Python fixture helper with the test suite's interpreter and passes back its standard
 * output. write() hands the helper its JSON description through a temporary file that stays open
 * while it runs, and reads success from run()'s result alone.
 */
#include "MsgGenerator.h"

#include "common/TestSupport.h"

#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryFile>

namespace msggen {

QByteArray run(const QStringList &args)
{
    QProcess gen;
    gen.start(testsupport::python(),
        QStringList { testsupport::sourceDir() + QStringLiteral("/tests/msggen/msggen.py") } + args);
    if (!gen.waitForFinished(testsupport::kPatienceMs))
        qFatal("msggen.py did not finish");
    const QByteArray out = gen.readAllStandardOutput();
    if (gen.exitStatus() != QProcess::NormalExit || gen.exitCode() != 0) {
        qWarning("msggen.py %s: exit %d\n%s\n%s", qPrintable(args.join(' ')), gen.exitCode(), out.constData(),
            gen.readAllStandardError().constData());
        return QByteArray();
    }
    // A helper that succeeded but printed nothing still yields a one-byte result, so callers can
    // tell success from failure by isEmpty() alone.
    return out.isEmpty() ? QByteArray("\n") : out;
}

bool write(const QString &path, const QString &kind, const QJsonObject &description)
{
    QTemporaryFile desc;
    if (!desc.open())
        return false;
    desc.write(QJsonDocument(description).toJson());
    desc.flush();
    return !run(
        QStringList { QStringLiteral("write"), path, kind, QStringLiteral("--json"), desc.fileName() })
                .isEmpty();
}

} // namespace msggen
