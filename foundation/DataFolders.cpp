#include "DataFolders.h"

#include "foundation/Opener.h"
#include "foundation/Product.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <sys/stat.h>
#include <sys/types.h>

namespace {

QString g_curDataSaveDirPath;

QString redirectFilePath()
{
    return QDir(g_defaultSaveDirPath()).filePath(product::identifier() + ".redirect");
}

// The data folder holds message archives, contact caches and device backups: every folder made
// on the way to it is the owner's alone. QDir::mkpath cannot take a mode in Qt 5.
void makePrivatePath(const QString &path)
{
    QStringList missing;
    QString current = QDir::cleanPath(QDir(path).absolutePath());
    while (!QFileInfo::exists(current)) {
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            break;
        current = parent;
    }
    for (const QString &folder : qAsConst(missing))
        ::mkdir(QFile::encodeName(folder).constData(), 0700);
}

bool occupied(const QString &path)
{
    // A dangling link counts: writing there would create its target.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

QDir g_osAppDir()
{
    return QDir(QDir(QDir::homePath()).filePath(QStringLiteral("Library/Application Support")));
}

QString g_defaultSaveDirPath()
{
    return g_osAppDir().absoluteFilePath(QStringLiteral("TessivaRune"));
}

QString g_dataSaveDirLink()
{
    QFile file(redirectFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray content = file.readAll();
    const int zero = content.indexOf('\0');
    if (zero >= 0)
        content.truncate(zero);
    const QString path = QString::fromUtf8(content);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return QString();
    return path;
}

void g_setDataSaveDirLink(const QString &path)
{
    QFile file(redirectFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(path.toUtf8());
    file.flush();
}

QDir g_dataSaveDir()
{
    if (g_curDataSaveDirPath.isEmpty()) {
        QString root = g_dataSaveDirLink();
        if (root.isEmpty())
            root = g_defaultSaveDirPath();
        g_curDataSaveDirPath = QDir(QDir(root).absolutePath()).filePath(product::identifier());
    }
    makePrivatePath(g_curDataSaveDirPath);
    return QDir(g_curDataSaveDirPath);
}

QDir g_localDbDir()
{
    const QString path = g_dataSaveDir().filePath(QStringLiteral("local_databases"));
    makePrivatePath(path);
    return QDir(path);
}

void g_delDirCascade(const QString &path)
{
    if (path.isEmpty()) // QDir would take it as the current folder
        return;
    const QFileInfo info(path);
    if (info.isSymLink()) {
        QFile::remove(path);
        return;
    }
    if (!info.isDir())
        return;
    QDir dir(path);
    // System lists dangling links too, which would otherwise keep the folder alive.
    const QFileInfoList entries
        = dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        if (!entry.isSymLink() && entry.isDir())
            g_delDirCascade(entry.absoluteFilePath());
        else
            dir.remove(entry.fileName());
    }
    dir.rmdir(dir.absolutePath());
}

QString g_getValidFilePath(const QString &path)
{
    if (!occupied(path))
        return path;
    const QFileInfo info(path);
    const QString name = info.fileName();
    // Only the last suffix moves behind the number, so no part of the name is lost; a name
    // that starts with its only dot has no suffix.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot + 1) : QString();
    const QDir folder(info.absolutePath());
    for (int n = 1;; ++n) {
        QString candidate = QStringLiteral("%1(%2)").arg(base, QString::number(n));
        if (!suffix.isEmpty())
            candidate += QLatin1Char('.') + suffix;
        const QString candidatePath = folder.filePath(candidate);
        if (!occupied(candidatePath))
            return candidatePath;
    }
}

QString g_stripRefusedChars(const QString &name)
{
    // Readers clean every folder name of every attachment path: most hold none of these
    // characters and are given back without running the pattern.
    static const QString refusedChars = QStringLiteral("\\/:*?\"<>|\n\r\t");
    if (std::none_of(name.cbegin(), name.cend(), [](QChar c) { return refusedChars.contains(c); }))
        return name;
    static const QRegularExpression refused(QStringLiteral("[\\\\/:*?\"<>|\\n\\r\\t]+"));
    return QString(name).remove(refused);
}

QString g_formatFileName(const QString &name)
{
    return g_stripRefusedChars(name).trimmed();
}

QString g_pathHash(const QString &text)
{
    return g_md5(text.toUtf8(), false);
}

QString g_md5(const QString &text)
{
    return g_md5(text.toUtf8(), false);
}

QString g_md5(const QByteArray &bytes, bool guidForm)
{
    const QString hex = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    if (!guidForm)
        return hex;
    return QStringList({ hex.mid(0, 8), hex.mid(8, 4), hex.mid(12, 4), hex.mid(16, 4), hex.mid(20) })
        .join(QLatin1Char('-'));
}

void g_openFileOrFolder(const QString &path)
{
    opener::openPath(path);
}

void g_openLink(const QString &url)
{
    // Bookmarks come from the device: an address of any other scheme could name a local
    // program or a handler the user never meant to start.
    const QString scheme = QUrl(url, QUrl::TolerantMode).scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return;
    opener::openUrl(url);
}
