#pragma once

// The card parser: a push parser for vCard text with the calling style of a SAX-like XML
// parser. It unfolds continuation lines, splits each property line into name, parameters and
// value, removes the value's transfer encoding (quoted-printable, Base64, 8-bit or none) and hands
// each property header and each decoded value to its callbacks. It knows nothing of vCard
// semantics beyond the encoding parameter; a malformed line is reported and skipped, and parsing
// goes on with the next line.

struct CARD_Parser;

// params: pairs of (name, value) ended by a pair whose name is null; a value is null for a
// parameter written without "=". Such a parameter named again in a long header may come once
// only, except the encoding names. All strings are valid only during the call.
typedef void (*CARD_PropHandler)(void *userData, const char *name, const char **params);
// Called with each decoded value (len > 0), then with (null, 0) at the end of the value.
typedef void (*CARD_DataHandler)(void *userData, const char *data, int len);
// Called when a malformed line is skipped, with its line number in the input (from 1).
typedef void (*CARD_ErrorHandler)(void *userData, int line);

const char *CARD_ParserVersion();
CARD_Parser *CARD_ParserCreate(void *unused);
void CARD_ParserFree(CARD_Parser *parser);
void CARD_SetUserData(CARD_Parser *parser, void *userData);
void *CARD_GetUserData(CARD_Parser *parser);
void CARD_SetPropHandler(CARD_Parser *parser, CARD_PropHandler handler);
void CARD_SetDataHandler(CARD_Parser *parser, CARD_DataHandler handler);
void CARD_SetErrorHandler(CARD_Parser *parser, CARD_ErrorHandler handler);
// Feeds len bytes; isFinal ends the last line as if a line feed followed. Returns -1 (true);
// 0 only when memory runs short.
int CARD_Parse(CARD_Parser *parser, const char *data, int len, int isFinal);
