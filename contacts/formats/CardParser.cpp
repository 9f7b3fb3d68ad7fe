#include "CardParser.h"

#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

constexpr int kTrue = -1;
constexpr int kFalse = 0;

enum State {
    StateName = 0,
    StateParamStart = 1,
    StateParamName = 2,
    StateParamValueStart = 3,
    StateParamValue = 4,
    StateValue = 5,
    // The rest of a malformed line, continuation lines included, is skipped.
    StateSkipLine = 6,
};

enum Encoding { EncodingNone = 0, EncodingQuoted = 1, EncodingBase64 = 2, Encoding8Bit = 3 };

// ASCII whitespace only: bytes above 0x7F belong to UTF-8 or 8-bit text, whatever the locale.
bool isSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool equalsAscii(const char *a, const char *b)
{
    for (; *a && *b; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'a' && x <= 'z')
            x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<unsigned char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return *a == *b;
}

unsigned char Base64ToOrd(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned char>(c - 'A');
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned char>(c - 'a' + 26);
    if (c >= '0' && c <= '9')
        return static_cast<unsigned char>(c - '0' + 52);
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return 255;
}

int hexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Names in the line by their offsets: the line grows while they are held.
struct NameHash {
    const std::string *line;
    size_t operator()(size_t offset) const
    {
        return std::hash<std::string_view>()(std::string_view(line->data() + offset));
    }
};

struct NameEqual {
    const std::string *line;
    bool operator()(size_t a, size_t b) const
    {
        return std::string_view(line->data() + a) == std::string_view(line->data() + b);
    }
};

using NameSet = std::unordered_set<size_t, NameHash, NameEqual>;

// A parameter written without "=" only says that it is there, so naming it again in one header
// tells a reader nothing more. A header that names a few such parameters over and over would
// otherwise hold every repeat in its line and its parameter list, and that memory costs more time
// than the reading: the longer the header, the more of it comes fresh from the system, so the
// header would read slower per byte the longer it is. In a long header a repeat is therefore
// dropped as soon as it is read. Up to kRememberedNames distinct names are remembered, which
// bounds the memory when every name is new.
constexpr size_t kLongHeader = 32;
constexpr size_t kRememberedNames = 4096;

} // namespace

struct CARD_Parser {
    CARD_Parser()
        : bareNames(0, NameHash { &line }, NameEqual { &line })
    {
    }
    // The name set reads this parser's own line.
    CARD_Parser(const CARD_Parser &) = delete;
    CARD_Parser &operator=(const CARD_Parser &) = delete;

    bool atLineBreak = true;
    bool folding = false;
    // Header strings (NUL-separated) while the header is read, the decoded value afterwards.
    std::string line;
    int state = StateName;
    bool skipSpace = true;
    // Offsets into line of each parameter's name and value (0: no value).
    std::vector<std::pair<size_t, size_t>> params;
    // Offsets of the bare parameter names of a long header, each name once.
    NameSet bareNames;
    bool escaped = false;
    bool quoted = false;
    int encoding = EncodingNone;
    bool qpEscape = false;
    unsigned char quad[4] = { 0, 0, 0, 0 };
    int quadLen = 0;
    void *userData = nullptr;
    CARD_PropHandler propHandler = nullptr;
    CARD_DataHandler dataHandler = nullptr;
    CARD_ErrorHandler errorHandler = nullptr;
    int lineNumber = 1;
    // Where the value stood when the current line was joined to it by a quoted-printable soft
    // break; npos on any other line.
    size_t softBreakMark = std::string::npos;
};

namespace {

void vcard_clear_line(CARD_Parser *p)
{
    p->line.clear();
    // A long value (a photo) does not keep its memory for the lines after it.
    if (p->line.capacity() > 1024)
        std::string().swap(p->line);
    p->state = StateName;
    p->skipSpace = true;
    p->params.clear();
    // A fresh set holds no buckets: clearing would walk all that a long header made, every line.
    if (!p->bareNames.empty())
        NameSet(0, NameHash { &p->line }, NameEqual { &p->line }).swap(p->bareNames);
    p->escaped = false;
    p->quoted = false;
    p->encoding = EncodingNone;
    p->qpEscape = false;
    p->quad[0] = p->quad[1] = p->quad[2] = p->quad[3] = 0;
    p->quadLen = 0;
    p->softBreakMark = std::string::npos;
}

void vcard_add_char_to_line(CARD_Parser *p, unsigned char c)
{
    p->line.push_back(static_cast<char>(c));
}

void card_add_param(CARD_Parser *p)
{
    p->params.emplace_back(p->line.size(), 0);
}

void card_set_paramvalue(CARD_Parser *p)
{
    p->params.back().second = p->line.size();
}

bool isEncodingName(const char *name)
{
    return equalsAscii(name, "QUOTED-PRINTABLE") || equalsAscii(name, "BASE64") || equalsAscii(name, "B")
        || equalsAscii(name, "8BIT");
}

// The name of the last parameter, written without "=", has been ended by ";". The names of the
// encodings stay however often they come, since the last one named counts.
void card_end_bare_param(CARD_Parser *p)
{
    if (p->params.size() <= kLongHeader)
        return;
    const size_t start = p->params.back().first;
    if (isEncodingName(p->line.data() + start))
        return;
    if (p->bareNames.count(start)) {
        p->line.resize(start);
        p->params.pop_back();
    } else if (p->bareNames.size() < kRememberedNames) {
        p->bareNames.insert(start);
    }
}

// The line is malformed: it is dropped, and so are its continuation lines.
int vcard_skip_line(CARD_Parser *p)
{
    if (p->errorHandler)
        p->errorHandler(p->userData, p->lineNumber);
    vcard_clear_line(p);
    p->state = StateSkipLine;
    return kFalse;
}

void vcard_end_prop(CARD_Parser *p)
{
    if (p->propHandler) {
        vcard_add_char_to_line(p, 0);
        const char *base = p->line.data();
        std::vector<const char *> list;
        list.reserve(p->params.size() * 2 + 2);
        for (const auto &param : p->params) {
            const char *name = base + param.first;
            const char *value = param.second ? base + param.second : nullptr;
            list.push_back(name);
            list.push_back(value);
            const char *candidate = equalsAscii(name, "ENCODING") ? value : name;
            if (!candidate)
                continue;
            if (equalsAscii(candidate, "QUOTED-PRINTABLE"))
                p->encoding = EncodingQuoted;
            else if (equalsAscii(candidate, "BASE64") || equalsAscii(candidate, "B"))
                p->encoding = EncodingBase64;
            else if (equalsAscii(candidate, "8BIT"))
                p->encoding = Encoding8Bit;
        }
        list.push_back(nullptr);
        list.push_back(nullptr);
        p->propHandler(p->userData, base, list.data());
    }
    p->line.clear();
    p->state = StateValue;
}

// Decodes the four Base64 characters held; false when the group is not Base64.
bool vcard_decode_quad(CARD_Parser *p)
{
    const unsigned char *q = p->quad;
    const unsigned char o0 = Base64ToOrd(q[0]), o1 = Base64ToOrd(q[1]);
    if (o0 == 255 || o1 == 255)
        return false;
    vcard_add_char_to_line(p, static_cast<unsigned char>((o0 << 2) | (o1 >> 4)));
    if (q[2] != '=') {
        const unsigned char o2 = Base64ToOrd(q[2]);
        if (o2 == 255)
            return false;
        vcard_add_char_to_line(p, static_cast<unsigned char>((o1 << 4) | (o2 >> 2)));
        if (q[3] != '=') {
            const unsigned char o3 = Base64ToOrd(q[3]);
            if (o3 == 255)
                return false;
            vcard_add_char_to_line(p, static_cast<unsigned char>((o2 << 6) | o3));
        }
    }
    p->quadLen = 0;
    return true;
}

int vcard_end_value(CARD_Parser *p)
{
    if (!p->dataHandler) {
        vcard_clear_line(p);
        return kTrue;
    }
    // Pad the last group; a single leftover character cannot make a byte and is dropped.
    if (p->encoding == EncodingBase64 && p->quadLen > 1) {
        while (p->quadLen < 4)
            p->quad[p->quadLen++] = '=';
        if (!vcard_decode_quad(p))
            return vcard_skip_line(p);
    }
    if (!p->line.empty())
        p->dataHandler(p->userData, p->line.data(), static_cast<int>(p->line.size()));
    p->dataHandler(p->userData, nullptr, 0);
    vcard_clear_line(p);
    return kTrue;
}

int vcard_process_value_char(CARD_Parser *p, unsigned char c)
{
    if (c == '\r')
        return kTrue;
    if (c == '\n')
        return vcard_end_value(p);
    if (p->skipSpace) {
        if (isSpace(c))
            return kTrue;
        p->skipSpace = false;
    }
    if (!p->dataHandler)
        return kTrue;
    switch (p->encoding) {
    case EncodingQuoted:
        if (p->qpEscape) {
            if (p->quadLen == 0) {
                p->quad[0] = c;
                p->quadLen = 1;
                return kTrue;
            }
            p->qpEscape = false;
            p->quadLen = 0;
            const int high = hexValue(p->quad[0]), low = hexValue(c);
            // As a "%X" reading takes it: a single valid leading digit alone, none gives 0.
            const int value = high < 0 ? 0 : low < 0 ? high : (high << 4) | low;
            vcard_add_char_to_line(p, static_cast<unsigned char>(value));
        } else if (c == '=') {
            p->qpEscape = true;
            p->quadLen = 0;
        } else {
            vcard_add_char_to_line(p, c);
        }
        return kTrue;
    case EncodingBase64:
        if (isSpace(c))
            return kTrue;
        p->quad[p->quadLen++] = c;
        if (p->quadLen < 4)
            return kTrue;
        return vcard_decode_quad(p) ? kTrue : vcard_skip_line(p);
    default:
        vcard_add_char_to_line(p, c);
        return kTrue;
    }
}

bool pendingSoftBreak(const CARD_Parser *p)
{
    return p->state == StateValue && p->encoding == EncodingQuoted && p->qpEscape && p->quadLen == 0;
}

// A line joined to a value by a soft break that is a card's own BEGIN or END line: some writers
// end a value with "=" by mistake, and the card must not lose its end to the value.
bool joinedCardBoundary(const CARD_Parser *p)
{
    if (p->softBreakMark == std::string::npos || p->state != StateValue)
        return false;
    const std::string tail = p->line.substr(p->softBreakMark);
    return equalsAscii(tail.c_str(), "END:VCARD") || equalsAscii(tail.c_str(), "BEGIN:VCARD");
}

int vcard_process_char(CARD_Parser *p, unsigned char c);

// Takes the joined boundary line back out of the value, ends the value, and reads the line as
// the property it is.
void vcard_split_boundary(CARD_Parser *p)
{
    const std::string boundary = p->line.substr(p->softBreakMark);
    p->line.resize(p->softBreakMark);
    vcard_process_char(p, '\n');
    for (const char ch : boundary)
        vcard_process_char(p, static_cast<unsigned char>(ch));
}

int vcard_process_char(CARD_Parser *p, unsigned char c)
{
    switch (p->state) {
    case StateName:
        if (c == '\n')
            vcard_clear_line(p); // a line without ":" is dropped
        else if (c == ';') {
            vcard_add_char_to_line(p, 0);
            p->state = StateParamStart;
        } else if (c == ':')
            vcard_end_prop(p);
        else if (!isSpace(c))
            vcard_add_char_to_line(p, c);
        return kTrue;
    case StateParamStart:
        if (c == '\n') {
            vcard_clear_line(p);
        } else if (c == ':') {
            return vcard_skip_line(p);
        } else if (!isSpace(c)) {
            card_add_param(p);
            p->state = StateParamName;
            vcard_add_char_to_line(p, c);
        }
        return kTrue;
    case StateParamName:
        if (c == '\n')
            vcard_clear_line(p);
        else if (c == ':')
            vcard_end_prop(p);
        else if (c == ';') {
            vcard_add_char_to_line(p, 0);
            p->state = StateParamStart;
            card_end_bare_param(p);
        } else if (c == '=') {
            vcard_add_char_to_line(p, 0);
            p->state = StateParamValueStart;
        } else if (!isSpace(c))
            vcard_add_char_to_line(p, c);
        return kTrue;
    case StateParamValueStart:
        if (c == '\n') {
            vcard_clear_line(p);
        } else if (c == ':' || c == ';') {
            return vcard_skip_line(p);
        } else if (!isSpace(c)) {
            card_set_paramvalue(p);
            p->state = StateParamValue;
            // A quoted value may hold ":", ";" and blanks; the quotes are not part of it.
            if (c == '"') {
                p->quoted = true;
            } else {
                vcard_add_char_to_line(p, c);
            }
        }
        return kTrue;
    case StateParamValue:
        if (c == '\n') {
            vcard_clear_line(p);
        } else if (p->quoted) {
            if (c == '"')
                p->quoted = false;
            else if (c != '\r')
                vcard_add_char_to_line(p, c);
        } else if (c == ':') {
            vcard_end_prop(p);
        } else if (c == ';') {
            if (p->escaped) {
                p->escaped = false;
                vcard_add_char_to_line(p, ';');
            } else {
                vcard_add_char_to_line(p, 0);
                p->state = StateParamStart;
            }
        } else if (c == '\\') {
            if (p->escaped) {
                p->escaped = false;
                vcard_add_char_to_line(p, '\\');
            } else {
                p->escaped = true;
            }
        } else if (!isSpace(c)) {
            vcard_add_char_to_line(p, c);
        }
        return kTrue;
    case StateValue:
        return vcard_process_value_char(p, c);
    default: // StateSkipLine
        if (c == '\n')
            vcard_clear_line(p);
        return kTrue;
    }
}

} // namespace

const char *CARD_ParserVersion()
{
    return "1.0";
}

CARD_Parser *CARD_ParserCreate(void *)
{
    return new (std::nothrow) CARD_Parser;
}

void CARD_ParserFree(CARD_Parser *parser)
{
    delete parser;
}

void CARD_SetUserData(CARD_Parser *parser, void *userData)
{
    parser->userData = userData;
}

void *CARD_GetUserData(CARD_Parser *parser)
{
    return parser->userData;
}

void CARD_SetPropHandler(CARD_Parser *parser, CARD_PropHandler handler)
{
    parser->propHandler = handler;
}

void CARD_SetDataHandler(CARD_Parser *parser, CARD_DataHandler handler)
{
    parser->dataHandler = handler;
}

void CARD_SetErrorHandler(CARD_Parser *parser, CARD_ErrorHandler handler)
{
    parser->errorHandler = handler;
}

int CARD_Parse(CARD_Parser *p, const char *data, int len, int isFinal)
{
    try {
        for (int i = 0; i < len; ++i) {
            const unsigned char c = static_cast<unsigned char>(data[i]);
            if (!p->atLineBreak) {
                if (c == '\n') {
                    if (joinedCardBoundary(p))
                        vcard_split_boundary(p);
                    p->softBreakMark = std::string::npos;
                    p->atLineBreak = true;
                    p->folding = false;
                    ++p->lineNumber;
                } else {
                    vcard_process_char(p, c);
                }
                continue;
            }
            if (c == '\n') {
                // An empty line: whitespace read on it never makes the next line a continuation,
                // and it ends a value left open by a soft break, which otherwise swallows the
                // properties after it (written so by some phones).
                if (pendingSoftBreak(p)) {
                    p->qpEscape = false;
                    vcard_process_char(p, '\n');
                }
                p->folding = false;
                ++p->lineNumber;
                continue;
            }
            if (c == '\r')
                continue;
            // Unfolding removes the line break and the one whitespace character after it.
            if (isSpace(c) && !p->folding) {
                p->folding = true;
                continue;
            }
            p->atLineBreak = false;
            const bool softBreak = pendingSoftBreak(p);
            if (p->folding || softBreak) {
                // A quoted-printable "=" at the end of a line is a soft break, also when the next
                // line does not start with whitespace.
                if (softBreak) {
                    p->qpEscape = false;
                    p->softBreakMark = p->line.size();
                }
            } else {
                vcard_process_char(p, '\n');
            }
            p->folding = false;
            vcard_process_char(p, c);
        }
        if (isFinal) {
            if (!p->atLineBreak && joinedCardBoundary(p))
                vcard_split_boundary(p);
            p->softBreakMark = std::string::npos;
            vcard_process_char(p, '\n');
            p->atLineBreak = true;
            p->folding = false;
        }
    } catch (const std::bad_alloc &) {
        return kFalse;
    }
    return kTrue;
}
