/*
 * Carries out the backup folder's file operations for the device backup protocol. Each entry point
 * first maps the device's relative path to a place under root through resolve, then acts through
 * the helpers of the anonymous namespace. resolve rebuilds the path from the real location of its
 * parent folder (realPath) and checks with isInside that it stays under the real root, so a link
 * in the middle of a path is judged by where it leads. Moves and copies never write over a target
 * in place: they work through a hidden name beside it (besideName) and a rename, and
 * removeLeftAside clears such names where they were left. The per-run notification hooks do
 * nothing here.
 */
#include "Backup2ToolHook.h"

#include <QDebug>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Every walk below leaves links alone: a link inside the backup folder may point anywhere.
constexpr QDir::Filters kEntries = QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks;

// The real place of a path: its deepest existing ancestor with every link resolved, and the rest
// as written. Empty when a link that leads nowhere stands in the way, since where it would lead
// once its target appears is unknown.
QString realPath(const QString &path)
{
    // Walks up from the full path, moving each missing last component into tail, until an existing
    // ancestor is found; e.g. "/r/a/b/c" with only "/r/a" existing gives canonical("/r/a") +
    // "/b/c".
    QString head = QDir::cleanPath(path);
    QStringList tail;
    for (;;) {
        const QFileInfo info(head);
        if (info.exists()) {
            QString real = info.canonicalFilePath();
            // The canonical path of "/" already ends with a slash, so the check gives "/x" rather
            // than "//x".
            if (!tail.isEmpty())
                real += (real.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/"))
                    + tail.join(QLatin1Char('/'));
            return real;
        }
        // exists() is false for a link whose target is missing, but isSymLink() stays true, so
        // such a dangling link is refused rather than treated as a missing component.
        if (info.isSymLink())
            return QString();
        const int cut = head.lastIndexOf(QLatin1Char('/'));
        if (cut < 0)
            return QString();
        tail.prepend(head.mid(cut + 1));
        // Cutting at index 0 would leave an empty head, so the root folder "/" is kept instead.
        head = cut == 0 ? QStringLiteral("/") : head.left(cut);
    }
}

// Compares text only, so both arguments are expected to be real paths from realPath. base gets a
// trailing slash so that "/r/ab" is not taken as inside "/r/a". An empty path, which is realPath's
// failure result, is never inside.
bool isInside(const QString &path, const QString &base, bool orEqual)
{
    if (path.isEmpty())
        return false;
    if (path == base)
        return orEqual;
    return path.startsWith(base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/'));
}

// Like exists(), but also true for a link whose target is missing, so a dangling link counts as
// something in the way.
bool lexists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A free name beside path, for a file or folder put aside or written before it takes path's place.
QString besideName(const QString &path, const char *purpose)
{
    const QFileInfo info(path);
    // Retries with a fresh random base-36 suffix until the name is free. The leading dot keeps the
    // name hidden, and isBesideName recognises it.
    for (;;) {
        const QString name = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.')
            + QLatin1String(purpose) + QLatin1Char('-')
            + QString::number(QRandomGenerator::global()->generate(), 36);
        if (!lexists(name))
            return name;
    }
}

// The names besideName gives.
bool isBesideName(const QString &name)
{
    // Only the purposes "moving" and "copy" match, the two that besideName is called with in this
    // file.
    static const QRegularExpression pattern(QStringLiteral("^\\..+\\.(moving|copy)-[0-9a-z]+$"));
    return pattern.match(name).hasMatch();
}

int renamePath(const QString &from, const QString &to)
{
    // Gives 0 on success, or the errno read right after the failing call, which is the result
    // convention of the hooks.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 ? 0
                                                                                                    : errno;
}

// Removes a folder with its contents; links inside are removed as links. Entries the listing
// does not show (hidden ones, unless withHidden) stay, and so does their folder. True when nothing
// is left.
bool rmdir_recursive(const QString &path, bool withHidden = false)
{
    const QFileInfo top(path);
    // A link to a folder is removed as a link, and its target is left untouched.
    if (top.isSymLink())
        return QFile::remove(path);
    // A plain file is not removed here: the result only says whether nothing is at path.
    if (!top.isDir())
        return !top.exists();
    QDir dir(path);
    // Hidden entries are listed only on request. removeFile calls this without withHidden, so
    // hidden entries survive there, while removeWhole passes true.
    QDir::Filters filters = QDir::Dirs | QDir::Files | QDir::Drives | QDir::System | QDir::NoDotAndDotDot;
    if (withHidden)
        filters |= QDir::Hidden;
    for (const QFileInfo &entry : dir.entryInfoList(filters, QDir::Unsorted)) {
        // Links to folders fall to the else branch and are removed as entries, never descended
        // into.
        if (entry.isDir() && !entry.isSymLink())
            rmdir_recursive(entry.absoluteFilePath(), withHidden);
        else
            dir.remove(entry.fileName());
    }
    // rmdir fails without a word while anything is left; the lexists check that follows reports
    // it.
    QDir().rmdir(top.absoluteFilePath());
    return !lexists(path);
}

// Removes whatever is at path: a file or a link itself, a folder with everything in it, hidden
// entries included. True when nothing is left.
bool removeWhole(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return rmdir_recursive(path, true);
    return !lexists(path) || QFile::remove(path);
}

int copyOneFile(const QString &from, const QString &to, QString &error)
{
    if (!QDir().mkpath(QFileInfo(to).absolutePath())) {
        error = QStringLiteral("cannot create the folder of %1").arg(to);
        return EIO;
    }
    // Copied beside the target and renamed over it, so that the target is either the old file or
    // the whole new one, and a link in its place is replaced rather than written through.
    const QString work = besideName(to, "copy");
    QFile source(from);
    if (!source.copy(work)) {
        error = source.errorString();
        QFile::remove(work);
        return EIO;
    }
    // On a failed rename the errno goes back to the caller and the work file is dropped, so the
    // old target stays as it was.
    if (const int rc = renamePath(work, to); rc != 0) {
        error = errnoText(rc);
        QFile::remove(work);
        return rc;
    }
    return 0;
}

// Copies a file or a folder tree; entries already copied stay when a later one fails.
int copy_recursive(const QString &from, const QString &to, QString &error)
{
    const QFileInfo source(from);
    const QFileInfo target(to);
    if (source.isFile()) {
        // A file is refused when a real folder stands at the target; a link there is replaced by
        // the rename.
        if (target.isDir() && !target.isSymLink()) {
            error = QStringLiteral("Destination is a folder.");
            return EEXIST;
        }
        return copyOneFile(from, to, error);
    }
    // Neither a file nor a folder, such as a missing source or a dangling link: nothing is copied
    // and the call succeeds.
    if (!source.isDir())
        return 0;
    if (target.isSymLink() || (target.exists() && !target.isDir())) {
        error = QStringLiteral("Destination is a file.");
        return EEXIST;
    }
    if (!target.exists() && !QDir().mkpath(to)) {
        error = QStringLiteral("cannot create the folder %1").arg(to);
        return EIO;
    }
    // kEntries leaves links out, so links inside the source tree are not copied. The first failing
    // entry stops the walk, and its errno and text are returned.
    const QFileInfoList entries = QDir(from).entryInfoList(kEntries, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        const int rc
            = copy_recursive(entry.absoluteFilePath(), to + QLatin1Char('/') + entry.fileName(), error);
        if (rc != 0)
            return rc;
    }
    return 0;
}

} // namespace

Backup2ToolHook::~Backup2ToolHook() = default;

int Backup2ToolHook::resolve(
    const QDir &root, const QString &path, Follow follow, QString &absolute, QString &error)
{
    const auto refuse = [&](const QString &why) {
        error = QStringLiteral("%1: %2").arg(path, why);
        return EACCES;
    };
    // Text-only checks come first, then the path is anchored to the real root. Only the parent
    // folder is resolved through links; the last component is appended as written. Example: real
    // root "/b" and path "x/../y/f" clean to "y/f", the parent becomes realPath("/b/y"), and
    // absolute is "/b/y/f".
    if (path.isEmpty())
        return refuse(QStringLiteral("empty path"));
    if (path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        return refuse(QStringLiteral("not a path inside the backup folder"));
    const QString clean = QDir::cleanPath(path);
    // cleanPath folds inner ".." steps, so only a leading ".." can still climb out, and "." would
    // name root itself.
    if (clean == QLatin1String(".") || clean == QLatin1String("..") || clean.startsWith(QLatin1String("../")))
        return refuse(QStringLiteral("outside the backup folder"));
    const QString base = realPath(root.absolutePath());
    if (base.isEmpty())
        return refuse(QStringLiteral("the backup folder cannot be found"));
    const int cut = clean.lastIndexOf(QLatin1Char('/'));
    // The parent may not exist yet, as for mkdir or a received file. realPath then keeps the
    // missing part as written, resolving only the parts that exist.
    const QString parent = cut < 0 ? base : realPath(base + QLatin1Char('/') + clean.left(cut));
    if (!isInside(parent, base, true))
        return refuse(QStringLiteral("leads out of the backup folder"));
    absolute = (parent.endsWith(QLatin1Char('/')) ? parent : parent + QLatin1Char('/')) + clean.mid(cut + 1);
    // canonicalFilePath is empty for a dangling link, and isInside rejects an empty path, so such
    // a link is refused as well.
    if (follow == Follow::Through && QFileInfo(absolute).isSymLink()
        && !isInside(QFileInfo(absolute).canonicalFilePath(), base, false))
        return refuse(QStringLiteral("a link out of the backup folder"));
    return 0;
}

// Here the run hooks do nothing, and onHandleMsgContinue lets every message through.
void Backup2ToolHook::beginThrow(const QDir &, const QString &) { }

bool Backup2ToolHook::onHandleMsgContinue(
    const QDir &, const QString &, const PlistCFType &, int &, QString &)
{
    return true;
}

QList<Backup2ToolHook::DirItem> Backup2ToolHook::dirContents(const QDir &root, const QString &path)
{
    QList<DirItem> items;
    QString absolute, error;
    // A refused path is logged and lists nothing, the same as a missing folder, because this call
    // has no error channel.
    if (resolve(root, path, Follow::Through, absolute, error) != 0) {
        qWarning() << "Backup2ToolHook::dirContents" << error;
        return items;
    }
    const QFileInfo folder(absolute);
    if (!folder.isDir())
        return items;
    for (const QFileInfo &entry : QDir(absolute).entryInfoList(kEntries, QDir::Unsorted)) {
        DirItem item;
        item.name = entry.fileName();
        // Links are already filtered out, so every entry is a file (1) or a folder (2).
        item.type = entry.isDir() ? 2 : 1;
        item.size = entry.size();
        item.modificationTime = entry.lastModified();
        items << item;
    }
    return items;
}

void Backup2ToolHook::recvFileBegin(const QDir &, const QString &, const QString &, const QString &) { }

int Backup2ToolHook::recvFileOpenWrite(const QDir &root, const QString &path, QFile &file, QString &error)
{
    QString absolute;
    if (const int rc = resolve(root, path, Follow::Entry, absolute, error); rc != 0)
        return rc;
    const QFileInfo info(absolute);
    // With Follow::Entry the link itself is found; removing it first makes the open create a
    // regular file instead of writing through to the link's target.
    if (info.isSymLink() && !QFile::remove(absolute)) {
        error = QStringLiteral("cannot replace the link %1").arg(absolute);
        return EIO;
    }
    if (!QDir().mkpath(info.absolutePath())) {
        error = QStringLiteral("cannot create the folder %1").arg(info.absolutePath());
        return EIO;
    }
    file.setFileName(absolute);
    // Truncate drops any earlier content of a file the device sends again.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = file.errorString();
        return EIO;
    }
    return 0;
}

void Backup2ToolHook::recvFileEnd(const QDir &, const QString &, quint64) { }

int Backup2ToolHook::moveFile(const QDir &root, const QString &from, const QString &to, QString &error)
{
    QString source, target;
    if (const int rc = resolve(root, from, Follow::Entry, source, error); rc != 0)
        return rc;
    if (const int rc = resolve(root, to, Follow::Entry, target, error); rc != 0)
        return rc;
    // Checked with lexists, so a dangling link at the source is still moved.
    if (!lexists(source))
        return 0;
    // When both paths resolve to one place, putting the target aside would carry the source away
    // with it.
    if (source == target)
        return 0;
    QString aside;
    if (lexists(target)) {
        aside = besideName(target, "moving");
        if (const int rc = renamePath(target, aside); rc != 0) {
            error = errnoText(rc);
            return rc;
        }
    }
    // The result of mkpath is not checked here; a missing folder shows up as the errno of the
    // rename that follows.
    QDir().mkpath(QFileInfo(target).absolutePath());
    if (const int rc = renamePath(source, target); rc != 0) {
        error = errnoText(rc);
        // A failed put-back is only logged; the caller gets the errno of the first rename.
        if (!aside.isEmpty() && renamePath(aside, target) != 0)
            qWarning() << "Backup2ToolHook::moveFile: cannot put back" << target << "from" << aside;
        return rc;
    }
    // What stood at the target is out of every listing now and would stay for good: it goes
    // whole, a file as well as a folder, hidden entries and all.
    if (!aside.isEmpty() && !removeWhole(aside))
        qWarning() << "Backup2ToolHook::moveFile: left" << aside;
    return 0;
}

void Backup2ToolHook::removeLeftAside(const QDir &folder)
{
    // Hidden must be listed, since every name besideName gives starts with a dot.
    const QDir::Filters entries = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    const auto sweep = [&](const QDir &dir) {
        for (const QFileInfo &entry : dir.entryInfoList(entries, QDir::Unsorted)) {
            if (isBesideName(entry.fileName()) && !removeWhole(entry.absoluteFilePath()))
                qWarning() << "Backup2ToolHook::removeLeftAside: left" << entry.absoluteFilePath();
        }
    };
    sweep(folder);
    // Only the direct subfolders are swept, not deeper levels, and folder links are not entered.
    for (const QFileInfo &sub : folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted)) {
        if (!sub.isSymLink())
            sweep(QDir(sub.absoluteFilePath()));
    }
}

int Backup2ToolHook::removeFile(const QDir &root, const QString &path, QString &error)
{
    QString absolute;
    if (const int rc = resolve(root, path, Follow::Entry, absolute, error); rc != 0)
        return rc;
    const QFileInfo info(absolute);
    // A dangling link still counts as present and is removed as an entry; a missing path succeeds.
    if (!lexists(absolute))
        return 0;
    const bool removed
        = info.isDir() && !info.isSymLink() ? rmdir_recursive(absolute) : QFile::remove(absolute);
    if (!removed) {
        error = QStringLiteral("cannot remove all of %1").arg(absolute);
        return EIO;
    }
    return 0;
}

int Backup2ToolHook::copyFile(const QDir &root, const QString &from, const QString &to, QString &error)
{
    QString source, target;
    // The source is read through a final link as long as its target stays under root. The target
    // is resolved as an entry, which matches copyOneFile replacing a link at the target.
    if (const int rc = resolve(root, from, Follow::Through, source, error); rc != 0)
        return rc;
    if (const int rc = resolve(root, to, Follow::Entry, target, error); rc != 0)
        return rc;
    return copy_recursive(source, target, error);
}

int Backup2ToolHook::mkdir(const QDir &root, const QString &path, QString &error)
{
    QString absolute;
    if (const int rc = resolve(root, path, Follow::Entry, absolute, error); rc != 0)
        return rc;
    const QFileInfo info(absolute);
    // A link to a folder does not count as the folder: it falls through to lexists and gets
    // EEXIST.
    if (info.isDir() && !info.isSymLink())
        return 0;
    if (lexists(absolute)) {
        error = QStringLiteral("%1 is not a folder").arg(absolute);
        return EEXIST;
    }
    if (!QDir().mkpath(absolute)) {
        error = QStringLiteral("cannot create the folder %1").arg(absolute);
        return EIO;
    }
    return 0;
}

void Backup2ToolHook::endRun(const QDir &, const QString &) { }
