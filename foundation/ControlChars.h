#pragma once

#include <QString>

// Text from a device or a backup may hold control characters (a NUL in a summary, an escape in a
// note) that the file formats other programs read forbid: iCalendar and vCard allow none but tab,
// CSV readers stop or cut a cell at a NUL. Every writer of such a format passes its text values
// through here.
namespace controlchars {

// Whether line feeds and carriage returns stay: a format that escapes them (iCalendar's and
// vCard's "\n", a quoted CSV cell) keeps them; a value that must stay on one line drops them.
enum class LineBreaks { Keep, Drop };

// The text without C0 control characters and DEL; tab always stays, line breaks as asked.
QString stripped(const QString &text, LineBreaks breaks = LineBreaks::Keep);

} // namespace controlchars
