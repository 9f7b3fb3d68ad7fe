/*
 * Runs an OpenSSL cipher as a stream between two Qt devices, and also does a one-shot AES key
 * wrap. The call order is init with a cipher, key, IV and direction, then updateAll to pass the
 * whole input through the context, then finalAll for the last block. Each step reports failure
 * with false or -1 and a message in lastError. aeswrap uses none of this state and works on its
 * own short-lived context.
 */
#include "QOpenSSLEVPAES.h"

#include <QIODevice>
#include <QVector>
#include <openssl/evp.h>

namespace {

// Empty arrays become null pointers, so OpenSSL reads no bytes for that argument.
const unsigned char *bytesOrNull(const QByteArray &bytes)
{
    return bytes.isEmpty() ? nullptr : reinterpret_cast<const unsigned char *>(bytes.constData());
}

// Frees aeswrap's context on every return path.
struct CipherContext {
    CipherContext()
        : ctx(EVP_CIPHER_CTX_new())
    {
    }
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
    EVP_CIPHER_CTX *ctx;
};

} // namespace

// Allocation can fail and leave ctx null, which init checks before use.
QOpenSSLEVPAES::QOpenSSLEVPAES()
    : ctx(EVP_CIPHER_CTX_new())
{
}

QOpenSSLEVPAES::~QOpenSSLEVPAES()
{
    EVP_CIPHER_CTX_free(ctx);
}

bool QOpenSSLEVPAES::init(const EVP_CIPHER *cipher, const QByteArray &key, const QByteArray &iv, bool encrypt)
{
    if (!ctx
        || EVP_CipherInit_ex(ctx, cipher, nullptr, bytesOrNull(key), bytesOrNull(iv), encrypt ? 1 : 0) != 1) {
        lastError = QStringLiteral("QOpenSSLEVPAES::init, EVP_CipherInit_ex return false.");
        return false;
    }
    return true;
}

qint64 QOpenSSLEVPAES::updateAll(QIODevice *in, QIODevice *out, int chunk)
{
    QVector<unsigned char> input(chunk);
    // A single update can emit more bytes than it was given, because bytes held back from the
    // previous call join the new input. For example, a chunk of 8192 with AES can yield up to 8207
    // bytes, so one spare block is added.
    QVector<unsigned char> output(chunk + EVP_MAX_BLOCK_LENGTH);
    qint64 written = 0;
    for (;;) {
        const qint64 got = in->read(reinterpret_cast<char *>(input.data()), chunk);
        // End of input returns the bytes written so far, which does not include what finalAll
        // adds.
        if (got == 0)
            return written;
        if (got < 0) {
            lastError = QStringLiteral("QOpenSSLEVPAES::updateAll, read file error.");
            return -1;
        }
        int produced = 0;
        if (EVP_CipherUpdate(ctx, output.data(), &produced, input.constData(), static_cast<int>(got)) != 1) {
            lastError = QStringLiteral("QOpenSSLEVPAES::updateAll, EVP_CipherUpdate return false.");
            return -1;
        }
        if (produced > 0) {
            if (out->write(reinterpret_cast<const char *>(output.constData()), produced) != produced) {
                lastError = QStringLiteral("QOpenSSLEVPAES::updateAll, write file error, %1")
                                .arg(out->errorString());
                return -1;
            }
            written += produced;
        }
    }
}

qint64 QOpenSSLEVPAES::finalAll(QIODevice *out, int chunk)
{
    // The final call emits at most one block, so the buffer is never smaller than
    // EVP_MAX_BLOCK_LENGTH.
    QVector<unsigned char> output(qMax(chunk, EVP_MAX_BLOCK_LENGTH));
    int produced = 0;
    // When decrypting, a bad pad in the last block makes this fail, as it does with a wrong key.
    if (EVP_CipherFinal_ex(ctx, output.data(), &produced) != 1) {
        lastError = QStringLiteral("QOpenSSLEVPAES::finalAll, EVP_CipherFinal return false.");
        return -1;
    }
    // Nothing to write, for example when a decrypted last block was all padding.
    if (produced <= 0)
        return 0;
    if (out->write(reinterpret_cast<const char *>(output.constData()), produced) != produced) {
        lastError = QStringLiteral("QOpenSSLEVPAES::finalAll, write file error, %1").arg(out->errorString());
        return -1;
    }
    return produced;
}

QByteArray QOpenSSLEVPAES::aeswrap(const QByteArray &key, const QByteArray &data, bool wrap)
{
    const EVP_CIPHER *cipher = nullptr;
    switch (key.size()) {
    case 16:
        cipher = EVP_aes_128_wrap();
        break;
    case 24:
        cipher = EVP_aes_192_wrap();
        break;
    case 32:
        cipher = EVP_aes_256_wrap();
        break;
    default:
        return QByteArray();
    }
    // The wrap works on whole 64-bit blocks, at least two of them.
    if (data.size() < 16 || data.size() % 8 != 0)
        return QByteArray();
    CipherContext c;
    if (!c.ctx)
        return QByteArray();
    // OpenSSL refuses the wrap ciphers unless this flag is set on the context.
    EVP_CIPHER_CTX_set_flags(c.ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    // A null IV selects the default initial value of RFC 3394.
    if (EVP_CipherInit_ex(c.ctx, cipher, nullptr, bytesOrNull(key), nullptr, wrap ? 1 : 0) != 1)
        return QByteArray();
    // The output has ample room: wrapping adds 8 bytes and unwrapping removes 8.
    QByteArray out(data.size() * 2 + 16, '\0');
    auto *dst = reinterpret_cast<unsigned char *>(out.data());
    int produced = 0;
    if (EVP_CipherUpdate(c.ctx, dst, &produced, bytesOrNull(data), data.size()) != 1 || produced < 0)
        return QByteArray();
    int tail = 0;
    // A failing final adds no bytes, and the result is what the update produced.
    if (EVP_CipherFinal_ex(c.ctx, dst + produced, &tail) != 1)
        tail = 0;
    if (tail < 0)
        return QByteArray();
    // For example, wrapping 32 bytes yields 40, and unwrapping those 40 yields 32.
    out.resize(produced + tail);
    return out;
}
