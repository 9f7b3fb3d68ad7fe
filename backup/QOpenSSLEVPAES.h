#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;
typedef struct evp_cipher_st EVP_CIPHER;
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

// A cipher stream over one OpenSSL cipher context: one object ciphers one stream, from a device
// to a device in chunks, so that files of any size pass without being held in memory.
class QOpenSSLEVPAES {
public:
    QOpenSSLEVPAES();
    ~QOpenSSLEVPAES();
    QOpenSSLEVPAES(const QOpenSSLEVPAES &) = delete;
    QOpenSSLEVPAES &operator=(const QOpenSSLEVPAES &) = delete;

    // The library's PKCS#7 padding stays on. An empty key or vector passes none to the library.
    bool init(const EVP_CIPHER *cipher, const QByteArray &key, const QByteArray &iv, bool encrypt);
    // Bytes written, or -1 with lastError set. 64-bit: a file may pass 2 GiB.
    qint64 updateAll(QIODevice *in, QIODevice *out, int chunk);
    qint64 finalAll(QIODevice *out, int chunk);

    // RFC 3394 key wrap (wrap) or unwrap of data under a 16-, 24- or 32-byte key; empty on any
    // failure, an unwrap whose integrity check fails included.
    static QByteArray aeswrap(const QByteArray &key, const QByteArray &data, bool wrap);

    EVP_CIPHER_CTX *ctx = nullptr;
    QString lastError;
};
