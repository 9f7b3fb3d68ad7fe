/*
 * Small file-system helpers: two reversible file-name escaping schemes, a recursive copy that
 * keeps existing files and recreates links as links, opening through the desktop opener, and the
 * text the user reads for a write error. Both escaping schemes first test the whole name against a
 * fixed list of device names. When it matches, every character of the name is encoded, so the
 * result no longer matches.
 */
#include "PathUtil.h"

#include "DataFolders.h"
#include "Opener.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace pathutil {
namespace {

// Device names that some file systems refuse as a whole file name.
bool isReservedName(const QString &name)
{
    // Anchored on both ends, so only a whole name matches: "con" matches in any case, but
    // "con.txt" does not.
    static const QRegularExpression reserved(
        QStringLiteral("^((?:CON)|(?:PRN)|(?:AUX)|(?:CLOCK\\$)|(?:NUL)|(?:COM1)|(?:COM2)|(?:COM3)|(?:COM4)|"
                       "(?:COM5)|(?:COM6)|(?:COM7)|(?:COM8)|(?:COM9)|(?:LPT1))$"),
        QRegularExpression::CaseInsensitiveOption);
    return reserved.match(name).hasMatch();
}

QString encodeFileNameWinHandler(const QRegExp &match)
{
    // Every character the pattern matches is ASCII, so its first UTF-8 byte is the whole
    // character: ":" becomes "%3a".
    const QByteArray utf8 = match.cap(0).toUtf8();
    return QStringLiteral("%") + QString::fromLatin1(utf8.left(1).toHex());
}

QString decodeFileNameWinHandler(const QRegExp &match)
{
    const QByteArray byte = QByteArray::fromHex(match.cap(1).toLatin1());
    // "%00" is dropped from the result rather than decoded.
    if (byte.isEmpty() || byte.at(0) == 0)
        return QString();
    // Bytes from 0x80 up decode as one Latin-1 character each, not as UTF-8.
    return QString(QChar::fromLatin1(byte.at(0)));
}

QString utf8UpToZero(const QByteArray &bytes)
{
    // Stops at the first zero byte, so a decoded "%00" cuts off the rest of the name.
    return QString::fromUtf8(bytes.constData(), int(qstrnlen(bytes.constData(), uint(bytes.size()))));
}

bool copyLink(const QFileInfo &source, const QString &dest, QString *error)
{
    // The link's own text, relative or not, so that a copied tree keeps pointing where it did.
    const QByteArray from = QFile::encodeName(source.absoluteFilePath());
    QByteArray buffer(4096, '\0');
    const ssize_t n = ::readlink(from.constData(), buffer.data(), size_t(buffer.size()));
    // A result that fills the whole buffer may be cut short, so it is reported as too long instead
    // of being used.
    if (n < 0 || n >= buffer.size()) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENAMETOOLONG));
        return false;
    }
    QFile link(QFile::decodeName(buffer.left(int(n))));
    if (!link.link(dest)) {
        if (error)
            *error = link.errorString();
        return false;
    }
    return true;
}

bool cpr(const QFileInfo &source, QDir target, QString *error)
{
    if (!target.exists())
        target.mkpath(QStringLiteral("."));
    const QString dest = target.filePath(source.fileName());
    if (source.isSymLink()) {
        // exists() follows links, so isSymLink() is needed to catch a dangling link already at
        // dest.
        if (QFileInfo(dest).exists() || QFileInfo(dest).isSymLink())
            return true;
        return copyLink(source, dest, error);
    }
    if (source.isFile()) {
        // A file already at dest is kept as it is, and that counts as success.
        if (QFile::exists(dest))
            return true;
        QFile file(source.absoluteFilePath());
        if (!file.copy(dest)) {
            if (error)
                *error = file.errorString();
            return false;
        }
        return true;
    }
    if (source.isDir()) {
        const QDir sub(dest);
        // No QDir::Hidden filter, so hidden entries are not listed and not copied. The recursive
        // call's mkpath creates sub when the first entry arrives.
        const QFileInfoList entries
            = QDir(source.absoluteFilePath())
                  .entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo &entry : entries) {
            if (!cpr(entry, sub, error))
                return false;
        }
    }
    return true;
}

} // namespace

QDir sysDataDir()
{
    return QDir(QDir::homePath() + QStringLiteral("/Library/Application Support"));
}

QString encodeFileName(const QString &name)
{
    const QByteArray utf8 = name.toUtf8();
    if (isReservedName(name))
        return QString::fromLatin1(
            utf8.toPercentEncoding(QByteArray(), "cCoOnNpPrRaAuUxXlLkKmMtT123456789$"));
    // Letters, digits and the listed characters stay, and everything else, "%" included, is
    // encoded: "a/b%" becomes "a%2Fb%25".
    return QString::fromLatin1(utf8.toPercentEncoding(" `~!@#$^&()-=_+[]{};',."));
}

QString decodeFileName(const QString &name)
{
    return utf8UpToZero(QByteArray::fromPercentEncoding(name.toUtf8(), '%'));
}

QString encodeFileNameWin(const QString &name)
{
    if (isReservedName(name)) {
        QString result;
        // Each UTF-8 byte becomes "%" and two lowercase hex digits: "aux" becomes "%61%75%78".
        for (const char byte : name.toUtf8())
            result += QStringLiteral("%") + QString::fromLatin1(QByteArray(1, byte).toHex());
        return result;
    }
    // For example "a:b" becomes "a%3ab", while letters outside ASCII stay unchanged.
    return rx_replace(name, QRegExp(QStringLiteral("([%\\\\/:*?\"<>|\n\r\t])")), encodeFileNameWinHandler);
}

QString decodeFileNameWin(const QString &name)
{
    // Hex digits are accepted in either case, and a "%" not followed by two hex digits is left as
    // it is.
    return rx_replace(name, QRegExp(QStringLiteral("%([0-9a-fA-F]{2})")), decodeFileNameWinHandler);
}

void open(const QString &path)
{
    opener::openPath(path);
}

void rmpath(const QString &path)
{
    g_delDirCascade(path);
}

bool cpr(const QString &source, QDir target, QString *error)
{
    return cpr(QFileInfo(source), target, error);
}

QString writeErrorText(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return QCoreApplication::translate("pathutil", "The disk is full.");
    case EFBIG:
        return QCoreApplication::translate("pathutil", "The file is too large for the target file system.");
    // A short write can leave errno at 0, and strerror(0) would read as success, so it is reported
    // as EIO.
    case 0:
        error = EIO;
        break;
    default:
        break;
    }
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace pathutil
