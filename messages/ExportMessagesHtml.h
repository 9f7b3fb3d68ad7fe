#pragma once

#include "foundation/AbsFormatExport.h"
#include "foundation/StagedFile.h"
#include "messages/ExportOutput.h"
#include "messages/MsgMessage.h"

#include <QDir>
#include <QString>
#include <QTextStream>
#include <atomic>
#include <thread>
#include <vector>

// One conversation group as one XHTML file of chat bubbles in the export folder, its attachment
// copies, thumbnails and card pictures in the folder's "files", shared by every file of the
// export. Outside texts are escaped for element content and attribute values, links into "files"
// are percent-encoded, and names in "files" come from the export's name map. The document is
// written under a temporary name and takes its own in uninit(), once complete.
class ExportMessagesHtml : public AbsFormatExport<_MsgMessage> {
public:
    // output: the export's record of what it wrote and of the names it handed out.
    ExportMessagesHtml(const QDir &exportDir, const QString &fileName, ExportOutput &output);
    ~ExportMessagesHtml() override;

    // init(), write() and uninit() raise std::runtime_error when the document or a copy into
    // "files" cannot be written.
    void init() override;
    void write(_MsgMessage &message) override;
    void uninit() override;

    // Copies a regular file into "files"; the copy's name, or empty when there is no such file.
    QString saveAttaFile(const QString &path);

    // Makes "files" and copies the plain files of the bubble folder beside the executable into
    // it, leaving files of those names that are already there. Once per export.
    static void prepareFilesDir(const QDir &exportDir, ExportOutput &output);

    QDir exportDir;
    QDir filesDir;

private:
    // The "files/..." address of a name in "files", for an attribute.
    static QString filesLink(const QString &name);
    void writeThrow(const QString &text);

    ExportOutput &output;
    StagedFile file;
    QTextStream stream;
};

// Makes the thumbnails of the messages' pictures on every processor, each picture once and in the
// order of the messages, while the documents are written: decoding the pictures is most of an
// export with pictures, and the documents need not wait for all of them. A document that reaches a
// picture before its thumbnail is made makes it itself (a thumbnail takes its name only once
// complete, so two makers of one never mix). Stops early once cancelled turns true, and at the
// latest when destroyed.
class ThumbnailMaker {
public:
    ThumbnailMaker(const QList<_MsgMessage *> &messages, const std::atomic<bool> &cancelled);
    ~ThumbnailMaker();
    ThumbnailMaker(const ThumbnailMaker &) = delete;
    ThumbnailMaker &operator=(const ThumbnailMaker &) = delete;

private:
    std::vector<const _MsgAttachment *> m_pictures;
    std::atomic<size_t> m_next { 0 };
    std::atomic<bool> m_stop { false };
    const std::atomic<bool> &m_cancelled;
    std::vector<std::thread> m_workers;
};

// One bubble of an exported page: the sender line when there is one, on the side of the bubble,
// then the frame pieces around content (markup). The conversation view builds its own.
QString exportedBubbleHtml(const QString &content, bool sent, const QString &sender);
// A picture linking to an attachment; all three are attribute-ready (escaped, encoded) already.
QString imgClickableHtml(const QString &link, const QString &picture, const QString &style);
