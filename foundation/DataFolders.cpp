#include "DataFolders.h"

#include "foundation/ErrorText.h"
#include "foundation/Opener.h"
#include "foundation/Product.h"
#include "foundation/ArchiveFile.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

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

// The longest suffix that stays behind a cut or numbered name; after the last dot of a longer
// one comes text, not a type, and it is cut like the rest.
constexpr int kMaxSuffixBytes = 32;

// The leading part of text whose UTF-8 form fits into maxBytes.
QString utf8Prefix(const QString &text, int maxBytes)
{
    int bytes = 0;
    int i = 0;
    while (i < text.size()) {
        const uint code
            = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()
            ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
            : text.at(i).unicode();
        const int units = code > 0xFFFF ? 2 : 1;
        const int size = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        i += units;
    }
    return text.left(i);
}

// The position of the dot before a suffix short enough to keep, or -1. A name that starts with
// its only dot has no suffix.
int suffixDot(const QString &name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && name.midRef(dot).toUtf8().size() <= kMaxSuffixBytes ? dot : -1;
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

namespace {

// The names a folder holds, hidden ones only when asked; false with errno set when it cannot be read.
bool folderEntries(const QString &path, QStringList &names, bool hidden = true)
{
    DIR *dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir)
        return false;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != ".." && (hidden || !name.startsWith('.')))
            names << QFile::decodeName(name);
    }
    ::closedir(dir);
    return true;
}

QString cannotBeRemoved(const QString &path, int error)
{
    return QStringLiteral("%1 cannot be removed: %2.")
        .arg(QDir::toNativeSeparators(path), g_systemErrorCause(error));
}

// Removes the tree at `path` but the kept files and the folders that lead to them (and, unless
// `hidden`, hidden entries), adding what cannot be removed to `failures`.
void removeTree(const QString &path, const QStringList &kept, QStringList &failures, bool hidden = true)
{
    if (kept.contains(path))
        return;
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    if (::lstat(name.constData(), &info) != 0) {
        if (errno != ENOENT)
            failures << cannotBeRemoved(path, errno);
        return;
    }
    const QString within = path + QLatin1Char('/');
    const bool keeps = std::any_of(
        kept.cbegin(), kept.cend(), [&within](const QString &file) { return file.startsWith(within); });
    // A link on the way to a kept file stays, and what lies beside that file is removed where it lies,
    // behind the link.
    struct stat target;
    const bool leadsToKept
        = S_ISLNK(info.st_mode) && keeps && ::stat(name.constData(), &target) == 0 && S_ISDIR(target.st_mode);
    if (!S_ISDIR(info.st_mode) && !leadsToKept) {
        if (::unlink(name.constData()) != 0 && errno != ENOENT)
            failures << cannotBeRemoved(path, errno);
        return;
    }
    QStringList names;
    if (!folderEntries(path, names, hidden)) {
        failures << cannotBeRemoved(path, errno);
        return;
    }
    const int before = failures.size();
    for (const QString &entry : qAsConst(names))
        removeTree(within + entry, kept, failures, hidden);
    // A folder that still holds what could not be removed is told by that.
    if (!keeps && failures.size() == before && ::rmdir(name.constData()) != 0 && errno != ENOENT)
        failures << cannotBeRemoved(path, errno);
}

// The archives a local database keeps, by the names the application gives them within its folder:
// the areas' own, the message archive, the archive of messages recovered from it, and the message
// archive of the earlier layout that a start converts. Whatever else the folder holds, the message
// attachments among it, is no archive, whatever its name.
const char *const kLocalDbArchives[] = { "contacts.db", "calendars.db", "notes.db", "bookmarks.db",
    "calls.db", "playlists.db", "file-relay/var/mobile/Library/SMS/sms.db", "recycle.db", "mms.db" };

// The archives that lie in the local database folder at `root`, reached without a link: a link is
// removed, never followed, so what lies behind it stays. A file's content is not read.
QStringList localDbArchives(const QString &root)
{
    const auto is = [](const QString &path, mode_t type) {
        struct stat info;
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && (info.st_mode & S_IFMT) == type;
    };
    QStringList archives;
    if (!is(root, S_IFDIR))
        return archives;
    for (const char *name : kLocalDbArchives) {
        const QStringList parts = QString::fromLatin1(name).split(QLatin1Char('/'));
        QString path = root;
        bool reached = true;
        for (int i = 0; reached && i < parts.size(); ++i) {
            path += QLatin1Char('/') + parts.at(i);
            reached = is(path, i + 1 < parts.size() ? S_IFDIR : S_IFREG);
        }
        if (reached)
            archives << path;
    }
    return archives;
}

} // namespace

void g_delDirCascadeThrow(const QString &path, const QStringList &kept)
{
    if (path.isEmpty())
        return;
    const QString root = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList keptFiles;
    for (const QString &file : kept)
        keptFiles << QDir::cleanPath(QFileInfo(file).absoluteFilePath());
    QStringList failures;
    removeTree(root, keptFiles, failures);
    if (failures.isEmpty())
        return;
    for (const QString &failure : qAsConst(failures))
        qWarning().noquote() << failure;
    g_raise(failures.size() == 1 ? failures.first()
                                 : QStringLiteral("%1 %2 other files or folders cannot be removed either.")
                                       .arg(failures.first())
                                       .arg(failures.size() - 1));
}

void g_delDbDirCascadeThrow(const QString &path, bool *removing)
{
    if (removing)
        *removing = false;
    if (path.isEmpty())
        return;
    const QStringList archives = localDbArchives(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    ArchiveFile::holdDatabasesThrow(archives, [&] {
        if (removing)
            *removing = true;
        g_delDirCascadeThrow(path);
    });
}

void g_delDirCascade(const QString &path)
{
    if (path.isEmpty()) // QDir would take it as the current folder
        return;
    const QFileInfo info(path);
    if (!info.isSymLink() && !info.isDir())
        return;
    // What stays, a hidden entry among it, keeps its folders; nothing is said of it.
    QStringList ignored;
    removeTree(path, {}, ignored, false);
}

QString g_getValidFilePath(const QString &path)
{
    if (!occupied(path))
        return path;
    const QFileInfo info(path);
    const QDir folder(info.absolutePath());
    const int maxBytes = g_maxFileNameBytes(folder.absolutePath());
    for (int n = 1;; ++n) {
        const QString candidatePath = folder.filePath(g_numberedFileName(info.fileName(), n, maxBytes));
        if (!occupied(candidatePath))
            return candidatePath;
    }
}

int g_maxFileNameBytes(const QString &folder)
{
    const long max = pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    return max > 0 && max < 4096 ? int(max) : 255;
}

QString g_capFileName(const QString &name, int maxBytes)
{
    if (name.toUtf8().size() <= maxBytes)
        return name;
    const int dot = suffixDot(name);
    if (dot < 0)
        return utf8Prefix(name, maxBytes);
    const QString suffix = name.mid(dot);
    return utf8Prefix(name.left(dot), maxBytes - suffix.toUtf8().size()) + suffix;
}

QString g_numberedFileName(const QString &name, int n, int maxBytes)
{
    // Only the last suffix moves behind the number, so no part of the name is lost while it fits.
    const int dot = suffixDot(name);
    const QString base = dot < 0 ? name : name.left(dot);
    const QString suffix = dot < 0 ? QString() : name.mid(dot);
    const QString number = QStringLiteral("(%1)").arg(n);
    const QString candidate = base + number + suffix;
    if (candidate.toUtf8().size() <= maxBytes)
        return candidate;
    return utf8Prefix(base, maxBytes - number.toUtf8().size() - suffix.toUtf8().size()) + number + suffix;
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
