#pragma once

#include "common/TestSupport.h"
#include "resources/Resources.h"
#include "shell/ProgressForm.h"
#include "shell/Tips.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QMap>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <functional>

namespace mediatest {

// The English catalogue, installed for the life of the object.
class English {
public:
    English()
    {
        tr_initResources();
        loaded = translator.load(QStringLiteral(":/en.qm"));
        QCoreApplication::installTranslator(&translator);
    }
    ~English() { QCoreApplication::removeTranslator(&translator); }
    bool loaded = false;

private:
    QTranslator translator;
};

// True when one of the boxes' texts holds `part`.
inline bool anyContains(const QStringList &texts, const QString &part)
{
    for (const QString &text : texts)
        if (text.contains(part))
            return true;
    return false;
}

// Writes a photo library into a simulated device's media folder (tests/simdevice/mediagen.py).
inline bool writePhotoLibrary(const QString &mediaDir, const QString &generation, const QString &previews)
{
    QProcess generator;
    generator.setProcessChannelMode(QProcess::ForwardedChannels);
    generator.start(testsupport::python(),
        { testsupport::sourceDir() + QStringLiteral("/tests/simdevice/mediagen.py"), QStringLiteral("write"),
            mediaDir, QStringLiteral("--generation"), generation, QStringLiteral("--previews"), previews });
    return generator.waitForFinished(testsupport::kPatienceMs) && generator.exitCode() == 0;
}

// Runs a worker behind its form as a page does: start, exec, wait. With `cancelWhen`, the form is
// cancelled (the question answered Yes) as soon as the predicate holds for its detail line.
inline int runWorker(
    ProgressForm &form, QThread &worker, std::function<bool(const QString &)> cancelWhen = {})
{
    QTimer poll;
    if (cancelWhen) {
        auto *detail = form.findChild<QLabel *>(QStringLiteral("lbProgress"));
        QObject::connect(&poll, &QTimer::timeout, &form, [&form, &poll, detail, cancelWhen]() {
            if (!cancelWhen(detail->text()))
                return;
            poll.stop();
            MessageBoxSeam::setNextAnswer(QMessageBox::Yes);
            QMetaObject::invokeMethod(&form, "cancel");
        });
        poll.start(0);
    }
    worker.start();
    const int result = form.exec();
    form.waitForThread(worker, true);
    return result;
}

// The texts of the boxes shown since the last call.
inline QStringList boxTexts()
{
    QStringList texts;
    for (const MessageBoxSeam::Box &box : MessageBoxSeam::takeShown())
        texts << box.text;
    return texts;
}

// Relative path -> SHA-1 of every file below a folder (links by their target text).
inline QMap<QString, QByteArray> treeHashes(const QString &root)
{
    QMap<QString, QByteArray> hashes;
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = QDir(root).relativeFilePath(path);
        if (info.isSymLink()) {
            hashes.insert(relative, "link:" + info.symLinkTarget().toUtf8());
        } else if (info.isDir()) {
            hashes.insert(relative + QLatin1Char('/'), QByteArray());
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            hashes.insert(
                relative, QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex());
        }
    }
    return hashes;
}

// Names of the temporary files the engines leave beside their targets while they write.
inline QStringList partFiles(const QString &root)
{
    QStringList parts;
    QDirIterator it(
        root, { QStringLiteral("*.part") }, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        parts << it.next();
    return parts;
}

} // namespace mediatest
