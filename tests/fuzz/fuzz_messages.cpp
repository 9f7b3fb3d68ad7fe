// libFuzzer target for the device's message database: the input is an "sms.db", read by the
// reader of its layout (iOS 5 or later) with its scans for deleted rows and the read-back of
// what the scans kept. Built with -DTR_BUILD_FUZZERS=ON; see README.

#include "FuzzDb.h"
#include "SqlMutator.h"
#include "messages/CountryLibDb.h"
#include "messages/IOS5MessageDb.h"
#include "messages/IOS6MessageDb.h"
#include "messages/MsgData.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QDir root = fuzzsupport::setUpDbTarget("fuzz_messages");
    static const _CountryInfo us = [] {
        CountryLibDb lib { QString() };
        bool found = false;
        return lib.infoByCode(QStringLiteral("us"), &found);
    }();
    const QString db = root.absoluteFilePath(QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db"));
    // Each step on its own: a step refusing the file must not keep the next from running.
    const auto attempt = [](const auto &step) {
        try {
            step();
        } catch (const std::exception &) {
            // A database of the other layout or too damaged to read is refused with a message.
        }
    };
    QFile::remove(root.absoluteFilePath(QStringLiteral("recycle.db")));
    if (!fuzzsupport::placeDb(db, data, size))
        return 0;
    // The layout is chosen as the application chooses it; a file of neither is refused there.
    int layout = 0;
    attempt([&] { layout = AbsIOSMessageDb::checkDbType(db); });
    MsgData found;
    if (layout == 5) {
        IOS5MessageDb reader(root, us);
        attempt([&] {
            reader.chats(found);
            reader.messages(found, 0);
            reader.total();
        });
        attempt([&] { reader.recycleDeletedMessages(nullptr); });
        attempt([&] { reader.deletedMessages(found); });
    } else if (layout == 6) {
        IOS6MessageDb reader(root, us, false);
        attempt([&] {
            reader.chats(found);
            reader.messages(found, 0);
            reader.total();
        });
        attempt([&] { reader.recycleDeletedHandles(nullptr); });
        attempt([&] { reader.recycleDeletedMessages(found.chats(), nullptr); });
        attempt([&] { reader.deletedMessages(found); });
    }
    return 0;
}
