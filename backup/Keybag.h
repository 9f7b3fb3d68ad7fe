#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QMap>
#include <QString>
#include <atomic>

// The tags that belong to a class key of a backup keybag; any other tag is a header attribute.
extern const char *const CLASSKEY_TAGS;

// One class key of a keybag: its records by tag ("UUID", "CLAS", "WRAP", "WPKY", "KTYP",
// "PBKY") and, once unlocked, "KEY", the unwrapped class key.
class _KeybagPros : public QMap<QString, QByteArray> {
public:
    // The first four bytes of the tag's value, big-endian; 0 when the tag is missing or short.
    int getInt32(const QString &tag) const;
};

// A parsed backup keybag: its own attributes, and the class keys by protection class. damaged
// is set when a record runs past the end of the bytes or a wrapped class key has not the size
// of a wrapped key: no password can unlock such a keybag.
struct _KeybagInfo {
    QMap<QString, QByteArray> header;
    QMap<int, _KeybagPros> classKeys;
    bool damaged = false;
};

// Accepts any bytes; a record that runs past the end keeps what could be read.
_KeybagInfo parseKeybag(const QByteArray &keybag);

// Derives the password key from the password (UTF-8 bytes) and unwraps every class key that is
// wrapped with it; false for a wrong password, a damaged keybag, one without usable derivation
// parameters, or when cancelled turned true during the derivation (checked between chunks of
// rounds, so that even an absurd round count can be given up).
bool unlockWithPasscode(
    const QByteArray &password, _KeybagInfo &keybag, const std::atomic<bool> *cancelled = nullptr);

// A per-file or manifest key (the 40 wrapped bytes, without the 4 bytes before them in a record)
// unwrapped with the class key; empty when the class is missing or locked or the unwrap fails.
QByteArray unwrapKeyForClass(const _KeybagInfo &keybag, int protectionClass, const QByteArray &wrapped);

// PBKDF2 with HMAC over SHA-1 or SHA-256 (the two the keybag uses); empty for another hash, an
// iteration count below 1, or when cancelled turned true (looked at between chunks of rounds).
QByteArray pbkdf2Hmac(QCryptographicHash::Algorithm hash, const QByteArray &password, const QByteArray &salt,
    quint32 iterations, int length, const std::atomic<bool> *cancelled = nullptr);
