/*
 * Tests the keybag code: AES key wrapping, PBKDF2 with SHA-1 and SHA-256, parsing a keybag's
 * tag-length-value records, unlocking class keys with a passcode, and unwrapping a file key with
 * an unlocked class key. BagBuilder writes keybags the way a device lays them out and derives the
 * same password key the unlock code should derive. This lets each table row pair a bag with a
 * password that should or should not open it. parseKeybag always runs first: unlockWithPasscode
 * and unwrapKeyForClass work on the _KeybagInfo it returns, and unlocking adds "KEY" entries to
 * it.
 */
#include "backup/Keybag.h"
#include "backup/QOpenSSLEVPAES.h"

#include <QElapsedTimer>
#include <QtEndian>
#include <QtTest>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Four-byte big-endian encoding, used for every record length and integer value.
QByteArray be32(quint32 value)
{
    QByteArray out(4, '\0');
    qToBigEndian(value, out.data());
    return out;
}

// One record: a four-byte tag, a big-endian 32-bit length, then the value; for example,
// tlv("ITER", be32(3)) is 12 bytes.
QByteArray tlv(const char *tag, const QByteArray &value)
{
    return QByteArray(tag, 4) + be32(static_cast<quint32>(value.size())) + value;
}

QByteArray classKeyBytes(char fill)
{
    return QByteArray(32, fill);
}

// A keybag laid out as a device writes one: header attributes, then one record group per class.
struct BagBuilder {
    QByteArray salt = QByteArray(20, 's');
    quint32 iterations = 3;
    bool twoStage = false;
    QByteArray dpSalt = QByteArray(20, 'd');
    quint32 dpIterations = 2;

    // A one-stage bag runs PBKDF2-HMAC-SHA1 over the password and salt. A two-stage bag first runs
    // PBKDF2-HMAC-SHA256 with the second salt and count, then feeds that 32-byte output to the
    // SHA-1 stage as the secret.
    QByteArray passwordKey(const QByteArray &password) const
    {
        QByteArray secret = password;
        if (twoStage)
            secret = pbkdf2Hmac(
                QCryptographicHash::Sha256, password, dpSalt, static_cast<int>(dpIterations), 32);
        return pbkdf2Hmac(QCryptographicHash::Sha1, secret, salt, static_cast<int>(iterations), 32);
    }

    // The UUID and WRAP written here belong to the header; the next UUID in the bag starts the
    // first class key. The two-stage tags appear only when twoStage is set.
    QByteArray header() const
    {
        QByteArray out = tlv("VERS", be32(3)) + tlv("TYPE", be32(1)) + tlv("UUID", QByteArray(16, 'u'))
            + tlv("WRAP", be32(0)) + tlv("SALT", salt) + tlv("ITER", be32(iterations));
        if (twoStage)
            out += tlv("DPWT", be32(1)) + tlv("DPIC", be32(dpIterations)) + tlv("DPSL", dpSalt);
        return out;
    }

    // A class key's records. The UUID bytes repeat the class digit so groups stay apart, and WPKY
    // holds the wrapped key: 40 bytes for a 32-byte key.
    static QByteArray classKey(quint32 number, quint32 wrap, const QByteArray &wrapped)
    {
        return tlv("UUID", QByteArray(16, char('0' + number))) + tlv("CLAS", be32(number))
            + tlv("WRAP", be32(wrap)) + tlv("KTYP", be32(0)) + tlv("WPKY", wrapped);
    }
};

} // namespace

class TestKeybag : public QObject {
    Q_OBJECT

private slots:
    void keyWrapVectors_data();
    void keyWrapVectors();
    void keyWrapFailures();
    void pbkdf2Vectors_data();
    void pbkdf2Vectors();
    void parseRecords();
    void unlockCases_data();
    void unlockCases();
    void unwrapFileKey();
    void cancelledOrDamaged_data();
    void cancelledOrDamaged();
};

// RFC 3394, section 4.
void TestKeybag::keyWrapVectors_data()
{
    QTest::addColumn<QByteArray>("kek");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("wrapped");
    const QByteArray data128 = hex("00112233445566778899AABBCCDDEEFF");
    QTest::newRow("128-bit KEK") << hex("000102030405060708090A0B0C0D0E0F") << data128
                                 << hex("1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5");
    QTest::newRow("192-bit KEK") << hex("000102030405060708090A0B0C0D0E0F1011121314151617") << data128
                                 << hex("96778B25AE6CA435F92B5B97C050AED2468AB8A17AD84E5D");
    QTest::newRow("256-bit KEK") << hex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F")
                                 << data128 << hex("64E8C3F9CE0F5BA263E9777905818A2A93C8191E7D6E8AE7");
    QTest::newRow("256 bits of key data")
        << hex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F")
        << hex("00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F")
        << hex("28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43B"
               "FB988B9B7A02DD21");
}

void TestKeybag::keyWrapVectors()
{
    QFETCH(QByteArray, kek);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, wrapped);
    // Both wrap and unwrap are checked, and compared as hex so a failure prints readable bytes.
    QCOMPARE(QOpenSSLEVPAES::aeswrap(kek, data, true).toHex(), wrapped.toHex());
    QCOMPARE(QOpenSSLEVPAES::aeswrap(kek, wrapped, false).toHex(), data.toHex());
}

void TestKeybag::keyWrapFailures()
{
    const QByteArray kek = hex("000102030405060708090A0B0C0D0E0F");
    QByteArray wrapped = hex("1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5");
    // A 15-byte key is not an AES key size, so unwrapping gives an empty result rather than
    // throwing.
    QVERIFY(QOpenSSLEVPAES::aeswrap(kek.left(15), wrapped, false).isEmpty());
    QVERIFY(QOpenSSLEVPAES::aeswrap(QByteArray(), wrapped, false).isEmpty());
    // 20 bytes is not a multiple of the 8-byte units the wrap works on.
    QVERIFY(QOpenSSLEVPAES::aeswrap(kek, wrapped.left(20), false).isEmpty());
    QVERIFY(QOpenSSLEVPAES::aeswrap(kek, QByteArray(), true).isEmpty());
    // Flipping one bit of the wrapped data must fail the integrity check instead of returning
    // altered key bytes.
    wrapped[5] = static_cast<char>(wrapped.at(5) ^ 1);
    QVERIFY(QOpenSSLEVPAES::aeswrap(kek, wrapped, false).isEmpty());
}

// RFC 6070 for HMAC-SHA1; the SHA-256 values are the published ones for the same inputs and
// those of RFC 7914, section 11.
void TestKeybag::pbkdf2Vectors_data()
{
    QTest::addColumn<bool>("sha256");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<int>("iterations");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray pw("password"), salt("salt");
    QTest::newRow("sha1 c=1") << false << pw << salt << 1 << hex("0c60c80f961f0e71f3a9b524af6012062fe037a6");
    QTest::newRow("sha1 c=2") << false << pw << salt << 2 << hex("ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957");
    QTest::newRow("sha1 c=4096") << false << pw << salt << 4096
                                 << hex("4b007901b765489abead49d926f721d065a429c1");
    QTest::newRow("sha1 long inputs") << false << QByteArray("passwordPASSWORDpassword")
                                      << QByteArray("saltSALTsaltSALTsaltSALTsaltSALTsalt") << 4096
                                      << hex("3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038");
    QTest::newRow("sha1 zero bytes") << false << QByteArray("pass\0word", 9) << QByteArray("sa\0lt", 5)
                                     << 4096 << hex("56fa6aa75548099dcc37d7f03425e0c3");
    QTest::newRow("sha256 c=1") << true << pw << salt << 1
                                << hex("120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
    QTest::newRow("sha256 c=4096") << true << pw << salt << 4096
                                   << hex("c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
    QTest::newRow("sha256 64 bytes")
        << true << QByteArray("passwd") << salt << 1
        << hex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
               "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
}

void TestKeybag::pbkdf2Vectors()
{
    QFETCH(bool, sha256);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, salt);
    QFETCH(int, iterations);
    QFETCH(QByteArray, expected);
    const auto hash = sha256 ? QCryptographicHash::Sha256 : QCryptographicHash::Sha1;
    // The output length comes from the expected value. The long-input row asks for 25 bytes, two
    // SHA-1 blocks of 20, and the last row asks for 64, two SHA-256 blocks of 32, so the block
    // counter and truncation are both exercised.
    QCOMPARE(pbkdf2Hmac(hash, password, salt, iterations, expected.size()).toHex(), expected.toHex());
}

void TestKeybag::parseRecords()
{
    // The header keeps the first UUID and WRAP and every other non-class tag wherever it
    // stands; a class key keeps its own records; a value cut short keeps what is there.
    const QByteArray bag = BagBuilder().header() + BagBuilder::classKey(1, 2, QByteArray(40, 'a'))
        + tlv("HMCK", QByteArray(8, 'h')) + BagBuilder::classKey(3, 3, QByteArray(40, 'b'))
        + QByteArray("TAIL") + be32(100) + QByteArray(10, 't');
    // Trace: the header records come first and the second UUID opens class 1. HMCK stands between
    // two class groups yet belongs to the header. Class 3 follows, and TAIL claims 100 bytes with
    // only 10 left.
    const _KeybagInfo info = parseKeybag(bag);
    QCOMPARE(
        info.header.keys(), QStringList({ "HMCK", "ITER", "SALT", "TAIL", "TYPE", "UUID", "VERS", "WRAP" }));
    QCOMPARE(info.header.value("UUID"), QByteArray(16, 'u'));
    QCOMPARE(info.header.value("WRAP"), be32(0));
    QCOMPARE(info.header.value("TAIL"), QByteArray(10, 't'));
    QCOMPARE(info.classKeys.keys(), QList<int>({ 1, 3 }));
    const _KeybagPros &three = info.classKeys.value(3);
    QCOMPARE(three.keys(), QStringList({ "CLAS", "KTYP", "UUID", "WPKY", "WRAP" }));
    QCOMPARE(three.value("UUID"), QByteArray(16, '3'));
    QCOMPARE(three.getInt32("WRAP"), 3);
    QCOMPARE(three.value("WPKY"), QByteArray(40, 'b'));

    // Empty input, and input shorter than one tag, both give an empty header instead of an error.
    QVERIFY(parseKeybag(QByteArray()).header.isEmpty());
    QVERIFY(parseKeybag(QByteArray("UUI")).header.isEmpty());
}

void TestKeybag::unlockCases_data()
{
    QTest::addColumn<QByteArray>("keybag");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("unlocks");
    QTest::addColumn<QList<int>>("classes");
    QTest::addColumn<QList<int>>("unlocked");
    QTest::addColumn<QByteArray>("class3Key");

    const QByteArray pw("secret");
    BagBuilder one;
    // Every row meant to unlock wraps its class keys with this key.
    const QByteArray key = one.passwordKey(pw);
    // Wraps 32 bytes of one fill character into 40 bytes; the fill shows afterwards which wrapped
    // key was opened.
    auto wrapped = [](const QByteArray &kek, char fill) {
        return QOpenSSLEVPAES::aeswrap(kek, classKeyBytes(fill), true);
    };
    const QByteArray standard = one.header() + BagBuilder::classKey(1, 2, wrapped(key, 'A'))
        + BagBuilder::classKey(3, 2, wrapped(key, 'C'));

    QTest::newRow("right password") << standard << pw << true << QList<int> { 1, 3 } << QList<int> { 1, 3 }
                                    << classKeyBytes('C');
    // This password differs from the right one only in case. A failed unlock leaves no class with
    // a KEY, not even one that would open.
    QTest::newRow("wrong password") << standard << QByteArray("Secret") << false << QList<int> { 1, 3 }
                                    << QList<int> {} << QByteArray();
    // With no class key to unwrap, any password counts as unlocking.
    QTest::newRow("no class key") << one.header() << QByteArray("anything") << true << QList<int> {}
                                  << QList<int> {} << QByteArray();
    // Class 3's WRAP of 1 lacks the bit the other keys carry. Unlocking passes it over, so it gets
    // no KEY while class 1 opens and the result is still true.
    QTest::newRow("key without the password-wrap bit")
        << one.header() + BagBuilder::classKey(1, 2, wrapped(key, 'A'))
            + BagBuilder::classKey(3, 1, QByteArray(40, 'x'))
        << pw << true << QList<int> { 1, 3 } << QList<int> { 1 } << QByteArray();
    // The first class-3 group holds 40 bytes that unwrap to nothing. The later group must replace
    // it, or unlocking would fail.
    QTest::newRow("duplicate class keeps the later")
        << one.header() + BagBuilder::classKey(3, 2, QByteArray(40, 'x'))
            + BagBuilder::classKey(3, 2, wrapped(key, 'D'))
        << pw << true << QList<int> { 3 } << QList<int> { 3 } << classKeyBytes('D');

    // An empty password still goes through the full derivation, and the bag made with it opens
    // only with an empty password.
    const QByteArray emptyKey = one.passwordKey(QByteArray());
    const QByteArray emptyBag = one.header() + BagBuilder::classKey(3, 2, wrapped(emptyKey, 'E'));
    QTest::newRow("empty password") << emptyBag << QByteArray() << true << QList<int> { 3 }
                                    << QList<int> { 3 } << classKeyBytes('E');
    QTest::newRow("empty password, other keybag")
        << standard << QByteArray() << false << QList<int> { 1, 3 } << QList<int> {} << QByteArray();

    BagBuilder two;
    two.twoStage = true;
    const QByteArray twoKey = two.passwordKey(pw);
    QTest::newRow("two-stage derivation")
        << two.header() + BagBuilder::classKey(3, 2, wrapped(twoKey, 'T')) << pw << true << QList<int> { 3 }
        << QList<int> { 3 } << classKeyBytes('T');
    // The header announces a two-stage derivation, so a key wrapped with the one-stage result must
    // not open it.
    QTest::newRow("two-stage keybag, one-stage key")
        << two.header() + BagBuilder::classKey(3, 2, wrapped(key, 'T')) << pw << false << QList<int> { 3 }
        << QList<int> {} << QByteArray();

    const QByteArray classes = BagBuilder::classKey(3, 2, wrapped(key, 'C'));
    QByteArray noSalt = one.header();
    // Without a SALT record, unlocking returns false even with the right password.
    noSalt.replace(tlv("SALT", one.salt), QByteArray());
    QTest::newRow("no salt") << noSalt + classes << pw << false << QList<int> { 3 } << QList<int> {}
                             << QByteArray();
    QByteArray shortIter = one.header();
    // An ITER value of two bytes instead of four must make unlocking fail.
    shortIter.replace(tlv("ITER", be32(one.iterations)), tlv("ITER", QByteArray(2, '\0')));
    QTest::newRow("iteration count too short")
        << shortIter + classes << pw << false << QList<int> { 3 } << QList<int> {} << QByteArray();

    // Class-key records before the second UUID form a class key of their own when they hold a
    // CLAS; without one they are dropped.
    const QByteArray early = tlv("CLAS", be32(5)) + tlv("WRAP", be32(2)) + tlv("WPKY", wrapped(key, '5'));
    // Class 5 comes first in the bag but is listed after 3: keys are compared in ascending order.
    QTest::newRow("records before the first class UUID")
        << one.header() + early + classes << pw << true << QList<int> { 3, 5 } << QList<int> { 3, 5 }
        << classKeyBytes('C');
    QTest::newRow("records without CLAS before the first class UUID")
        << one.header() + tlv("WPKY", QByteArray(40, 'x')) + classes << pw << true << QList<int> { 3 }
        << QList<int> { 3 } << classKeyBytes('C');
}

void TestKeybag::unlockCases()
{
    QFETCH(QByteArray, keybag);
    QFETCH(QByteArray, password);
    QFETCH(bool, unlocks);
    QFETCH(QList<int>, classes);
    QFETCH(QList<int>, unlocked);
    QFETCH(QByteArray, class3Key);

    // Parsing fixes the class list before unlocking; the loop then collects each class that
    // unlocking gave a KEY.
    _KeybagInfo info = parseKeybag(keybag);
    QCOMPARE(info.classKeys.keys(), classes);
    QCOMPARE(unlockWithPasscode(password, info), unlocks);
    QList<int> withKey;
    for (auto it = info.classKeys.constBegin(); it != info.classKeys.constEnd(); ++it) {
        if (it.value().contains("KEY"))
            withKey << it.key();
    }
    QCOMPARE(withKey, unlocked);
    // Only rows that name an expected class-3 key compare the unwrapped bytes.
    if (!class3Key.isEmpty())
        QCOMPARE(info.classKeys.value(3).value("KEY").toHex(), class3Key.toHex());
}

void TestKeybag::unwrapFileKey()
{
    BagBuilder one;
    const QByteArray classKey = classKeyBytes('C');
    const QByteArray bag = one.header()
        + BagBuilder::classKey(3, 2, QOpenSSLEVPAES::aeswrap(one.passwordKey("pw"), classKey, true));
    _KeybagInfo info = parseKeybag(bag);
    const QByteArray fileKey = QByteArray(32, 'f');
    const QByteArray wrapped = QOpenSSLEVPAES::aeswrap(classKey, fileKey, true);
    // A 32-byte file key wraps to 40 bytes: the key plus an 8-byte integrity block.
    QCOMPARE(wrapped.size(), 40);

    QVERIFY2(unwrapKeyForClass(info, 3, wrapped).isEmpty(), "a locked class key unwraps nothing");
    QVERIFY(unlockWithPasscode("pw", info));
    QCOMPARE(unwrapKeyForClass(info, 3, wrapped), fileKey);
    // The caller must strip the four-byte class prefix that a file's stored key carries; passed in
    // whole, the key does not unwrap.
    QVERIFY2(
        unwrapKeyForClass(info, 3, QByteArray(4, '\3') + wrapped).isEmpty(), "the 4-byte prefix stays on");
    // Class 4 is not in the bag, and 40 bytes of 'x' fail the integrity check; both give an empty
    // result.
    QVERIFY(unwrapKeyForClass(info, 4, wrapped).isEmpty());
    QVERIFY(unwrapKeyForClass(info, 3, QByteArray(40, 'x')).isEmpty());
}

// An absurd round count can be given up (the derivation looks at the flag between chunks of
// rounds), and a keybag cut short is damaged, not a wrong password.
void TestKeybag::cancelledOrDamaged_data()
{
    QTest::addColumn<bool>("twoStage");
    QTest::addColumn<quint32>("iterations");
    QTest::addColumn<quint32>("dpIterations");
    QTest::addColumn<int>("cut");
    QTest::addColumn<bool>("damaged");
    QTest::newRow("cancelled, second stage of 0x7fffffff rounds") << true << 3u << 0x7fffffffu << 0 << false;
    QTest::newRow("cancelled, 0xffffffff rounds") << false << 0xffffffffu << 0u << 0 << false;
    QTest::newRow("wrapped key cut short") << false << 3u << 0u << 10 << true;
}

void TestKeybag::cancelledOrDamaged()
{
    QFETCH(bool, twoStage);
    QFETCH(quint32, iterations);
    QFETCH(quint32, dpIterations);
    QFETCH(int, cut);
    QFETCH(bool, damaged);
    BagBuilder bag;
    bag.twoStage = twoStage;
    bag.iterations = iterations;
    bag.dpIterations = dpIterations;
    // The WPKY bytes are never meant to unwrap here. What matters is that the derivation stops or
    // that parsing flags damage.
    QByteArray bytes = bag.header() + BagBuilder::classKey(3, 2, QByteArray(40, 'w'));
    // Cutting 10 bytes takes them from the end of WPKY, leaving 30 of its 40 declared bytes, which
    // parseKeybag must report as damaged.
    bytes.chop(cut);
    _KeybagInfo info = parseKeybag(bytes);
    QCOMPARE(info.damaged, damaged);
    // The flag is set before the call, so a derivation that checks it between chunks of rounds
    // gives up at once.
    const std::atomic<bool> cancelled { true };
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!unlockWithPasscode("pw", info, &cancelled));
    // Without the flag these counts take minutes; a chunk of rounds takes microseconds.
    QVERIFY2(clock.elapsed() < 10000, "the derivation did not stop");
    // A cancelled or failed unlock stores no KEY for the class.
    QVERIFY(!info.classKeys.value(3).contains("KEY"));
}

QTEST_GUILESS_MAIN(TestKeybag)
#include "tst_keybag.moc"
