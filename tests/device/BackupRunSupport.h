#pragma once

#include "common/TestSupport.h"

// Runs of the backup protocol client against the simulated device, shared by the session and the
// stream tests.

#include "common/SimDevice.h"
#include "device/backup2tool.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace backuprun {

using testsupport::readFile;
using testsupport::writeFile;

// The run's failure text, or an empty text when runThrow returned.
inline QString run(backup2tool &tool, const _backup2tool_req &req)
{
    try {
        tool.runThrow(req);
        return QString();
    } catch (const std::runtime_error &e) {
        return QString::fromUtf8(e.what());
    }
}

inline QString run(backup2tool &tool, backup2tool_op op)
{
    return run(tool, _backup2tool_req(op));
}

// Arms the device to act out steps (a JSON array, "UDID" standing for the device) in its next
// run; the results file to read afterwards.
inline QString armScript(testsupport::SimDevice &sim, const QString &dir, const QString &udid, QString steps)
{
    static int number = 0;
    steps.replace(QLatin1String("UDID"), udid);
    const QString path = QStringLiteral("%1/script-%2.json").arg(dir).arg(++number);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(steps.toUtf8());
    file.close();
    QFile::remove(path + QStringLiteral(".out"));
    const QString answer = sim.control(QStringLiteral("backup-script ") + udid + QLatin1Char(' ') + path);
    if (!answer.startsWith(QLatin1String("OK")))
        qWarning("backup-script: %s", qPrintable(answer));
    return path + QStringLiteral(".out");
}

// What the device recorded: {"request": ..., "results": [...]}, once its run is over (the
// client may be done before the device has noticed).
inline QJsonObject scriptOutcome(const QString &outPath)
{
    QJsonObject outcome;
    QElapsedTimer timer;
    timer.start();
    while (true) {
        QFile file(outPath);
        if (file.open(QIODevice::ReadOnly))
            outcome = QJsonDocument::fromJson(file.readAll()).object();
        if (outcome.value(QLatin1String("done")).toBool() || timer.elapsed() > testsupport::kPatienceMs)
            return outcome;
        QTest::qWait(50);
    }
}

inline QString sha1(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

// A hook that notes what the client asked of it and otherwise behaves as the one it wraps.
template <typename Base> class SpyHook : public Base {
public:
    bool onHandleMsgContinue(const QDir &root, const QString &udid, const PlistCFType &message, int &result,
        QString &error) override
    {
        messages << message.at(0).CFStringQString();
        return Base::onHandleMsgContinue(root, udid, message, result, error);
    }
    void recvFileBegin(
        const QDir &root, const QString &udid, const QString &path, const QString &dname) override
    {
        received << path;
        Base::recvFileBegin(root, udid, path, dname);
    }
    void endRun(const QDir &root, const QString &udid) override
    {
        ++ends;
        Base::endRun(root, udid);
    }

    QStringList messages;
    QStringList received;
    int ends = 0;
};

} // namespace backuprun
