#pragma once

#include "foundation/AbsFormatExport.h"
#include "messages/IOS6MessageDb.h"

#include <QDir>
#include <QSet>

// The one writer of a local database's message archive: each message goes in with its
// conversation, handles and attachment rows, and its attachment files are copied under the
// folder's "file-relay"; what the archive already holds (by duplicate key, then by guid) is left
// out. All of a run is one transaction: a caller that stops without uninit keeps nothing of it.
class ExportMessagesDb : public AbsFormatExport<_MsgMessage> {
public:
    ExportMessagesDb(const QDir &folder, const _CountryInfo &country);
    ~ExportMessagesDb() override;

    void init() override;
    // Raises std::runtime_error on a database error and when an attachment file cannot be copied.
    void write(_MsgMessage &message) override;
    void uninit() override;

    IOS6MessageDb db;

private:
    qint64 handleRow(const _MsgHandle *handle, qint64 chatRow);
    void copyAttachmentThrow(const _MsgAttachment &attachment);
    static quint64 keyOf(const QByteArray &bytes);

    // Digests of the guids and duplicate keys the archive holds, loaded once per run and kept up
    // to date as messages go in. A key not among them is certainly not in the archive, so only a
    // key that is (or a rare digest collision) is looked up in the database, which decides.
    QSet<quint64> m_guids;
    QSet<quint64> m_hashes;
};
