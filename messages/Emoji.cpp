#include "Emoji.h"

#include <algorithm>
#include <iterator>

namespace {

// The symbols outside the private-use block that older devices send as emoji, sorted.
constexpr char16_t kSymbols[] = { 0x203C, 0x2049, 0x2139, 0x2194, 0x2195, 0x21A9, 0x21AA, 0x231A, 0x231B,
    0x23EB, 0x23EC, 0x23F0, 0x23F3, 0x24C2, 0x25AA, 0x25AB, 0x25FB, 0x25FC, 0x25FD, 0x25FE, 0x2611, 0x267B,
    0x2693, 0x26AA, 0x26AB, 0x26C5, 0x26D4, 0x2705, 0x2709, 0x270F, 0x2712, 0x2714, 0x2744, 0x2747, 0x274E,
    0x2795, 0x2796, 0x2797, 0x27B0, 0x2934, 0x2935, 0x2B1B, 0x2B1C, 0x3030 };

bool isSingleUnitEmoji(char16_t unit)
{
    if (unit >= 0xE000 && unit <= 0xE537)
        return true;
    return std::binary_search(std::begin(kSymbols), std::end(kSymbols), unit);
}

} // namespace

QString emoji_replace(const QString &text, EmojiHandler handler, void *userData)
{
    // One scan over the code units: no expression to build per call and no match state shared
    // between the threads that call this.
    QString result;
    const int size = text.size();
    int copied = 0;
    for (int i = 0; i < size; ++i) {
        const char16_t unit = text.at(i).unicode();
        QString code;
        int length = 1;
        if (isSingleUnitEmoji(unit)) {
            code = QString::number(unit, 16).toUpper();
        } else if ((unit == 0xD83C || unit == 0xD83D) && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            const uint point = QChar::surrogateToUcs4(unit, text.at(i + 1).unicode());
            code = QString::number(point, 16).toUpper();
            length = 2;
        } else {
            continue;
        }
        if (copied == 0 && result.isEmpty())
            result.reserve(size + 16);
        result += text.midRef(copied, i - copied);
        result += handler(userData, code);
        i += length - 1;
        copied = i + 1;
    }
    if (copied == 0)
        return text;
    result += text.midRef(copied);
    return result;
}
