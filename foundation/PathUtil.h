#pragma once

#include <QDir>
#include <QRegExp>
#include <QString>

// Copies text, replacing every match of pattern by what handler (QString(const QRegExp &)) gives
// for it.
template <typename Handler> QString rx_replace(const QString &text, QRegExp pattern, Handler handler)
{
    QString result;
    int pos = 0;
    for (;;) {
        const int at = pattern.indexIn(text, pos);
        if (at < 0) {
            result += text.midRef(pos);
            return result;
        }
        result += text.midRef(pos, at - pos);
        result += handler(pattern);
        const int length = pattern.matchedLength();
        if (length > 0) {
            pos = at + length;
        } else { // an empty match would never move on
            if (at < text.size())
                result += text.at(at);
            pos = at + 1;
            if (pos > text.size())
                return result;
        }
    }
}

// Small file-system helpers.
namespace pathutil {

// "Library/Application Support" in the user's home folder; nothing is created.
QDir sysDataDir();

// Percent scheme: reserved device names and every byte that is not a letter, digit or one of
// " `~!@#$^&()-=_+[]{};',." become "%XX"; the result is ASCII.
QString encodeFileName(const QString &name);
QString decodeFileName(const QString &name);

// Character scheme: only the characters that some file systems refuse (and "%") become "%xx";
// other characters, non-ASCII ones included, stay.
QString encodeFileNameWin(const QString &name);
QString decodeFileNameWin(const QString &name);

// Opens a file or folder with the desktop's opener; the result is not reported.
void open(const QString &path);

// Removes a folder with everything in it. Links inside are removed as links and never followed;
// a link given as the folder is removed itself. Hidden entries are left, and so is their folder.
void rmpath(const QString &path);

// Copies a file, or a folder tree, into target (created when missing). Files already present
// are kept as they are. Links are copied as links. On the first failure the copy stops with
// false and the error text.
bool cpr(const QString &source, QDir target, QString *error);

// What the user reads when writing a file failed with the errno error: a full disk (or quota) and a
// file beyond the file system's size limit are named as such, other errors by the system's text.
// 0 (a short write that set no errno) reads as an input/output error, never as "Success".
QString writeErrorText(int error);

} // namespace pathutil
