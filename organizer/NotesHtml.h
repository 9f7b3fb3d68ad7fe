#pragma once

#include "organizer/Notes.h"

#include <QString>

// The HTML document of one note, shared by the notes export and the notes page's viewer. Note
// bodies come from devices and backups, so the body keeps only the formatting markup notes use;
// everything that could run code or load from the network is left out.
namespace noteshtml {

// The whole XHTML document: escaped title, cleaned body, a policy that forbids scripts and
// remote loads.
QString document(const _Notes &note);
// The body's markup through the allow-list: div, p, br, span, b, i, u, strike, ul, ol, li, font and
// links to http, https or mailto addresses; the text of other elements stays, scripts, styles,
// frames and objects go with their content where it is code.
QString cleanBody(const QString &html);
// "<srcId>-<first 20 characters of the summary>.html" with the characters a file name may not
// hold removed from both parts, so that no part can name another folder.
QString fileName(const _Notes &note);

} // namespace noteshtml
