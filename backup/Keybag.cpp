#include "Keybag.h"

#include "backup/QOpenSSLEVPAES.h"

#include <QStringList>
#include <QtEndian>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>

const char *const CLASSKEY_TAGS = "CLAS WRAP WPKY KTYP PBKY";

namespace {

// The "WRAP" bit of a class key that is wrapped with the password key.
constexpr quint32 kWrapPasscode = 2;
constexpr int kPasswordKeyLength = 32;

bool readInt32(const QByteArray &value, quint32 *out)
{
    if (value.size() < 4)
        return false;
    *out = qFromBigEndian<quint32>(value.constData());
    return true;
}

bool isClassKeyTag(const QString &tag)
{
    static const QStringList tags = QString::fromLatin1(CLASSKEY_TAGS).split(QLatin1Char(' '));
    return tags.contains(tag);
}

void keepClassKey(_KeybagInfo &info, const _KeybagPros &current)
{
    quint32 number = 0;
    if (readInt32(current.value(QStringLiteral("CLAS")), &number))
        info.classKeys.insert(static_cast<int>(number), current);
}

} // namespace

int _KeybagPros::getInt32(const QString &tag) const
{
    quint32 value = 0;
    readInt32(this->value(tag), &value);
    return static_cast<int>(value);
}

_KeybagInfo parseKeybag(const QByteArray &keybag)
{
    _KeybagInfo info;
    _KeybagPros current;
    const QString uuid = QStringLiteral("UUID");
    const QString wrap = QStringLiteral("WRAP");
    int pos = 0;
    while (keybag.size() - pos >= 8) {
        const QString tag = QString::fromLatin1(keybag.constData() + pos, 4);
        const quint32 length = qFromBigEndian<quint32>(keybag.constData() + pos + 4);
        pos += 8;
        const int available = keybag.size() - pos;
        const int taken = length > static_cast<quint32>(available) ? available : static_cast<int>(length);
        const QByteArray value = keybag.mid(pos, taken);
        pos += taken;

        if (tag == uuid && !info.header.contains(uuid)) {
            info.header.insert(uuid, value);
        } else if (tag == wrap && !info.header.contains(wrap)) {
            info.header.insert(wrap, value);
        } else if (tag == uuid) {
            keepClassKey(info, current);
            current.clear();
            current.insert(uuid, value);
        } else if (isClassKeyTag(tag)) {
            current.insert(tag, value);
        } else {
            info.header.insert(tag, value);
        }
        // The last class key has no closing record, and a class number seen twice keeps the
        // later class key.
        keepClassKey(info, current);
    }
    return info;
}

QByteArray pbkdf2Hmac(QCryptographicHash::Algorithm hash, const QByteArray &password, const QByteArray &salt,
    int iterations, int length)
{
    const EVP_MD *md = hash == QCryptographicHash::Sha1 ? EVP_sha1()
        : hash == QCryptographicHash::Sha256            ? EVP_sha256()
                                                        : nullptr;
    if (!md || iterations < 1 || length < 1)
        return QByteArray();
    QByteArray out(length, '\0');
    static const char empty[1] = { 0 };
    if (PKCS5_PBKDF2_HMAC(password.isEmpty() ? empty : password.constData(), password.size(),
            reinterpret_cast<const unsigned char *>(salt.isEmpty() ? empty : salt.constData()), salt.size(),
            iterations, md, length, reinterpret_cast<unsigned char *>(out.data()))
        != 1)
        return QByteArray();
    return out;
}

namespace {

// Iteration counts are unsigned in the keybag; the library takes an int.
bool iterationCount(const QByteArray &value, int *out)
{
    quint32 count = 0;
    if (!readInt32(value, &count) || count == 0 || count > 0x7FFFFFFFu)
        return false;
    *out = static_cast<int>(count);
    return true;
}

void wipe(QByteArray &secret)
{
    if (!secret.isEmpty())
        OPENSSL_cleanse(secret.data(), static_cast<size_t>(secret.size()));
    secret.clear();
}

} // namespace

bool unlockWithPasscode(const QByteArray &password, _KeybagInfo &keybag)
{
    const auto &header = keybag.header;
    int iterations = 0;
    if (!header.contains(QStringLiteral("SALT"))
        || !iterationCount(header.value(QStringLiteral("ITER")), &iterations))
        return false;

    QByteArray secret = password;
    const bool twoStage = header.contains(QStringLiteral("DPIC")) && header.contains(QStringLiteral("DPSL"));
    if (twoStage) {
        int dpIterations = 0;
        if (!iterationCount(header.value(QStringLiteral("DPIC")), &dpIterations))
            return false;
        QByteArray first = pbkdf2Hmac(QCryptographicHash::Sha256, password,
            header.value(QStringLiteral("DPSL")), dpIterations, kPasswordKeyLength);
        if (first.isEmpty())
            return false;
        secret = first;
        wipe(first);
    }
    QByteArray passwordKey = pbkdf2Hmac(QCryptographicHash::Sha1, secret,
        header.value(QStringLiteral("SALT")), iterations, kPasswordKeyLength);
    if (twoStage)
        wipe(secret);
    if (passwordKey.isEmpty())
        return false;

    bool ok = true;
    for (auto it = keybag.classKeys.begin(); it != keybag.classKeys.end(); ++it) {
        _KeybagPros &classKey = it.value();
        quint32 wrapBits = 0;
        if (!classKey.contains(QStringLiteral("WPKY"))
            || !readInt32(classKey.value(QStringLiteral("WRAP")), &wrapBits) || !(wrapBits & kWrapPasscode))
            continue;
        const QByteArray key
            = QOpenSSLEVPAES::aeswrap(passwordKey, classKey.value(QStringLiteral("WPKY")), false);
        // The integrity check of the key wrap fails on the first class key for a wrong password.
        if (key.isEmpty()) {
            ok = false;
            break;
        }
        classKey.insert(QStringLiteral("KEY"), key);
    }
    wipe(passwordKey);
    return ok;
}

QByteArray unwrapKeyForClass(const _KeybagInfo &keybag, int protectionClass, const QByteArray &wrapped)
{
    const auto it = keybag.classKeys.constFind(protectionClass);
    if (it == keybag.classKeys.constEnd() || wrapped.size() != 40)
        return QByteArray();
    return QOpenSSLEVPAES::aeswrap(it.value().value(QStringLiteral("KEY")), wrapped, false);
}
