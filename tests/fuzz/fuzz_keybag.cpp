// libFuzzer target for the keybag of an encrypted backup: the input is the keybag's bytes. It is
// parsed, its iteration counts are cut to a few rounds (the derivation's cost is not what is
// tried here), it is unlocked with the generator's password "pw", and every class key is asked
// to unwrap a file key taken from the input's tail. Built with -DTR_BUILD_FUZZERS=ON; see README.

#include "FuzzSupport.h"
#include "backup/Keybag.h"

#include <QtEndian>
#include <cstddef>
#include <cstdint>

namespace {

void fewRounds(_KeybagInfo &keybag, const char *tag)
{
    const QString name = QLatin1String(tag);
    QByteArray value = keybag.header.value(name);
    if (value.size() < 4)
        return;
    const quint32 count = qFromBigEndian<quint32>(value.constData());
    qToBigEndian<quint32>(qMin<quint32>(count, 3), value.data());
    keybag.header.insert(name, value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool once = (fuzzsupport::quiet(), true);
    Q_UNUSED(once);
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    _KeybagInfo keybag = parseKeybag(bytes);
    fewRounds(keybag, "ITER");
    fewRounds(keybag, "DPIC");
    if (!unlockWithPasscode(QByteArrayLiteral("pw"), keybag))
        return 0;
    const QByteArray wrapped = bytes.right(40);
    for (auto it = keybag.classKeys.constBegin(); it != keybag.classKeys.constEnd(); ++it) {
        it.value().getInt32(QStringLiteral("KTYP"));
        unwrapKeyForClass(keybag, it.key(), wrapped);
    }
    return 0;
}
