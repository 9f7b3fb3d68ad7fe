#include "ControlChars.h"

namespace controlchars {
namespace {

bool dropped(QChar c, LineBreaks breaks)
{
    const ushort u = c.unicode();
    if (u == 0x7f)
        return true;
    if (u >= 0x20 || u == '\t')
        return false;
    return breaks == LineBreaks::Drop || (u != '\n' && u != '\r');
}

} // namespace

QString stripped(const QString &text, LineBreaks breaks)
{
    // Most values hold none, and big exports pass every value through here: copy only when needed.
    int i = 0;
    while (i < text.size() && !dropped(text.at(i), breaks))
        ++i;
    if (i == text.size())
        return text;
    QString out = text.left(i);
    out.reserve(text.size());
    for (++i; i < text.size(); ++i) {
        if (!dropped(text.at(i), breaks))
            out += text.at(i);
    }
    return out;
}

} // namespace controlchars
