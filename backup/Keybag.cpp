// The hashes' block functions are deprecated for outside use in OpenSSL 3 but are still its
// fastest road to a round of PBKDF2.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "Keybag.h"

#include "backup/QOpenSSLEVPAES.h"

#include <QStringList>
#include <QtEndian>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/sha.h>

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
        if (static_cast<quint32>(taken) != length)
            info.damaged = true;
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
    // A class key is wrapped as a 32-byte key: 40 bytes, or the keybag was cut or altered.
    for (const _KeybagPros &classKey : qAsConst(info.classKeys)) {
        const auto wrapped = classKey.constFind(QStringLiteral("WPKY"));
        if (wrapped != classKey.constEnd() && wrapped->size() != 40)
            info.damaged = true;
    }
    return info;
}

namespace {

// PBKDF2 on the hash's compression function: each round is two compressions of a block padded
// once in advance, from the key's inner and outer states computed once. That is what makes a
// check of the cancel flag between chunks free, and the derivation as fast as the library's own.
struct Sha1Rounds {
    using Ctx = SHA_CTX;
    static constexpr int kSize = 20;
    static void init(Ctx *c) { SHA1_Init(c); }
    static void update(Ctx *c, const void *data, size_t n) { SHA1_Update(c, data, n); }
    static void final(unsigned char *out, Ctx *c) { SHA1_Final(out, c); }
    static void transform(Ctx *c, const unsigned char *block) { SHA1_Transform(c, block); }
    static void store(const Ctx &c, unsigned char *out)
    {
        const SHA_LONG h[5] = { c.h0, c.h1, c.h2, c.h3, c.h4 };
        for (int i = 0; i < 5; ++i)
            qToBigEndian<quint32>(h[i], out + 4 * i);
    }
};

struct Sha256Rounds {
    using Ctx = SHA256_CTX;
    static constexpr int kSize = 32;
    static void init(Ctx *c) { SHA256_Init(c); }
    static void update(Ctx *c, const void *data, size_t n) { SHA256_Update(c, data, n); }
    static void final(unsigned char *out, Ctx *c) { SHA256_Final(out, c); }
    static void transform(Ctx *c, const unsigned char *block) { SHA256_Transform(c, block); }
    static void store(const Ctx &c, unsigned char *out)
    {
        for (int i = 0; i < 8; ++i)
            qToBigEndian<quint32>(c.h[i], out + 4 * i);
    }
};

// Rounds between two looks at the cancel flag: well under a millisecond.
constexpr quint32 kRoundsPerCheck = 4096;

template <class H>
bool pbkdf2Rounds(const QByteArray &password, const QByteArray &salt, quint32 iterations, QByteArray &out,
    const std::atomic<bool> *cancelled)
{
    constexpr int kBlock = 64;
    unsigned char key[kBlock] = {};
    typename H::Ctx ctx;
    if (password.size() > kBlock) {
        H::init(&ctx);
        H::update(&ctx, password.constData(), static_cast<size_t>(password.size()));
        H::final(key, &ctx);
    } else if (!password.isEmpty()) {
        std::memcpy(key, password.constData(), static_cast<size_t>(password.size()));
    }
    unsigned char pad[kBlock];
    typename H::Ctx inner;
    typename H::Ctx outer;
    for (int i = 0; i < kBlock; ++i)
        pad[i] = key[i] ^ 0x36;
    H::init(&inner);
    H::update(&inner, pad, kBlock);
    for (int i = 0; i < kBlock; ++i)
        pad[i] = key[i] ^ 0x5C;
    H::init(&outer);
    H::update(&outer, pad, kBlock);
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(pad, sizeof pad);

    // One digest, padded as the second block of a message of 64 + kSize bytes.
    unsigned char block[kBlock] = {};
    block[H::kSize] = 0x80;
    qToBigEndian<quint64>(static_cast<quint64>(kBlock + H::kSize) * 8, block + kBlock - 8);
    unsigned char sum[H::kSize];
    bool ok = true;
    for (quint32 index = 1; ok && out.size() > (static_cast<int>(index) - 1) * H::kSize; ++index) {
        unsigned char counter[4];
        qToBigEndian<quint32>(index, counter);
        ctx = inner;
        H::update(&ctx, salt.constData(), static_cast<size_t>(salt.size()));
        H::update(&ctx, counter, 4);
        H::final(block, &ctx);
        ctx = outer;
        H::update(&ctx, block, H::kSize);
        H::final(block, &ctx);
        std::memcpy(sum, block, H::kSize);
        for (quint32 round = 2; round <= iterations; ++round) {
            ctx = inner;
            H::transform(&ctx, block);
            H::store(ctx, block);
            ctx = outer;
            H::transform(&ctx, block);
            H::store(ctx, block);
            for (int i = 0; i < H::kSize; ++i)
                sum[i] ^= block[i];
            if (round % kRoundsPerCheck == 0 && cancelled && cancelled->load(std::memory_order_relaxed)) {
                ok = false;
                break;
            }
        }
        const int offset = (static_cast<int>(index) - 1) * H::kSize;
        std::memcpy(out.data() + offset, sum, static_cast<size_t>(qMin(H::kSize, out.size() - offset)));
    }
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(sum, sizeof sum);
    OPENSSL_cleanse(&ctx, sizeof ctx);
    OPENSSL_cleanse(&inner, sizeof inner);
    OPENSSL_cleanse(&outer, sizeof outer);
    return ok;
}

} // namespace

QByteArray pbkdf2Hmac(QCryptographicHash::Algorithm hash, const QByteArray &password, const QByteArray &salt,
    quint32 iterations, int length, const std::atomic<bool> *cancelled)
{
    if ((hash != QCryptographicHash::Sha1 && hash != QCryptographicHash::Sha256) || iterations < 1
        || length < 1)
        return QByteArray();
    QByteArray out(length, '\0');
    const bool ok = hash == QCryptographicHash::Sha1
        ? pbkdf2Rounds<Sha1Rounds>(password, salt, iterations, out, cancelled)
        : pbkdf2Rounds<Sha256Rounds>(password, salt, iterations, out, cancelled);
    if (!ok) {
        OPENSSL_cleanse(out.data(), static_cast<size_t>(out.size()));
        return QByteArray();
    }
    return out;
}

namespace {

// Iteration counts are unsigned 32-bit in the keybag.
bool iterationCount(const QByteArray &value, quint32 *out)
{
    return readInt32(value, out) && *out != 0;
}

void wipe(QByteArray &secret)
{
    if (!secret.isEmpty())
        OPENSSL_cleanse(secret.data(), static_cast<size_t>(secret.size()));
    secret.clear();
}

} // namespace

bool unlockWithPasscode(const QByteArray &password, _KeybagInfo &keybag, const std::atomic<bool> *cancelled)
{
    if (keybag.damaged)
        return false;
    const auto &header = keybag.header;
    quint32 iterations = 0;
    if (!header.contains(QStringLiteral("SALT"))
        || !iterationCount(header.value(QStringLiteral("ITER")), &iterations))
        return false;

    QByteArray secret = password;
    const bool twoStage = header.contains(QStringLiteral("DPIC")) && header.contains(QStringLiteral("DPSL"));
    if (twoStage) {
        quint32 dpIterations = 0;
        if (!iterationCount(header.value(QStringLiteral("DPIC")), &dpIterations))
            return false;
        QByteArray first = pbkdf2Hmac(QCryptographicHash::Sha256, password,
            header.value(QStringLiteral("DPSL")), dpIterations, kPasswordKeyLength, cancelled);
        if (first.isEmpty())
            return false;
        secret = first;
        wipe(first);
    }
    QByteArray passwordKey = pbkdf2Hmac(QCryptographicHash::Sha1, secret,
        header.value(QStringLiteral("SALT")), iterations, kPasswordKeyLength, cancelled);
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
