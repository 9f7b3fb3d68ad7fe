#pragma once

// Records for the tests of the message exports and jobs, owned by one MsgData, and the means to
// run a worker behind a real progress form and stop it at a known item.

#include "common/TestSupport.h"
#include "messages/MsgData.h"
#include "shell/ProgressForm.h"
#include "shell/Tips.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QTranslator>
#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace msgjob {

class Fixture {
public:
    _MsgHandle *handle(const QString &id, const QString &name = QString())
    {
        auto *h = new _MsgHandle;
        h->rowid = ++m_handles;
        h->id = id;
        h->_ct_name = name;
        data.p()->handles.insert(h->rowid, h);
        return h;
    }
    _MsgChat *chat(const QString &identifier, const QList<_MsgHandle *> &handles)
    {
        auto *c = new _MsgChat;
        c->rowid = ++m_chats;
        c->guid
            = (handles.size() > 1 ? QStringLiteral("iMessage;+;") : QStringLiteral("SMS;-;")) + identifier;
        c->chat_identifier = identifier;
        for (_MsgHandle *h : handles)
            c->_handles.insert(QString::number(h->rowid), h);
        data.p()->chats.insert(c->rowid, c);
        return c;
    }
    // from null: a message the owner sent.
    _MsgMessage *message(_MsgChat *chat, _MsgHandle *from, int date, const QString &text)
    {
        auto *m = new _MsgMessage;
        m->rowid = m->_src_rowid = ++m_messages;
        m->guid = QStringLiteral("M-%1").arg(m->rowid);
        m->_chat = chat;
        m->_handle = from;
        m->handle_id = from ? from->rowid : 0;
        m->is_from_me = from ? 0 : 1;
        m->date = date;
        m->text = text;
        if (chat) {
            chat->_messages.insert(QString::number(m->rowid), m);
            chat->_last = std::max(chat->_last, date);
        }
        data.p()->messages.insert(m->rowid, m);
        list.append(m);
        return m;
    }
    _MsgAttachment *attach(
        _MsgMessage *m, const QString &filename, const QString &mime, const QString &localPath)
    {
        auto *a = new _MsgAttachment;
        a->rowid = ++m_attachments;
        a->guid = QStringLiteral("A-%1").arg(a->rowid);
        a->filename = filename;
        a->mime_type = mime;
        a->transfer_name = filename.mid(filename.lastIndexOf(QLatin1Char('/')) + 1);
        a->_local_path = localPath;
        data.p()->attachments.insert(a->rowid, a);
        m->_attachments.insert(QString::number(a->rowid), a);
        m->text += QChar(0xFFFC);
        return a;
    }

    MsgData data;
    // The messages in the order made.
    QList<_MsgMessage *> list;

private:
    qint64 m_handles = 0;
    qint64 m_chats = 0;
    qint64 m_messages = 0;
    qint64 m_attachments = 0;
};

// Cancels from inside the worker when it asks for the text of `key` the at-th time, as a user's
// cancel landing right then would: the item in hand is finished, the next one is not started.
class CancelAt : public QTranslator {
public:
    ProgressForm *form = nullptr;
    QByteArray key;
    int at = 0;
    mutable int seen = 0;

    void arm(ProgressForm &f, const char *k, int n)
    {
        form = &f;
        key = k;
        at = n;
        seen = 0;
    }
    bool isEmpty() const override { return false; }
    QString translate(const char *, const char *source, const char *, int) const override
    {
        if (form && at > 0 && key == source && ++seen == at) {
            form->canceled = true;
            QMetaObject::invokeMethod(form, "cancel", Qt::QueuedConnection);
        }
        return QString();
    }
};

// Runs the worker behind the form as the pages do; the result of the form, and the boxes shown in
// `boxes`. A cancel's question is answered Yes, any other box with its first button.
inline int runBehind(ProgressForm &form, QThread &worker, QList<MessageBoxSeam::Box> *boxes = nullptr)
{
    MessageBoxSeam::clear();
    MessageBoxSeam::setNextAnswer([](const MessageBoxSeam::Box &box) {
        return box.icon == QMessageBox::Question ? int(QMessageBox::Yes) : int(QMessageBox::Ok);
    });
    worker.start(QThread::InheritPriority);
    const int result = form.exec();
    form.waitForThread(worker, true);
    if (boxes)
        *boxes = MessageBoxSeam::takeShown();
    MessageBoxSeam::clear();
    return result;
}

// A folder inside base in which nothing can be created: read-only where permissions hold, and for
// the super-user, whom they do not stop, a folder path that runs through a file.
inline QString unwritableFolder(const QString &base)
{
    if (geteuid() == 0) {
        testsupport::writeFile(base + QStringLiteral("/not-a-folder"), "x");
        return base + QStringLiteral("/not-a-folder/inside");
    }
    const QString folder = base + QStringLiteral("/read-only");
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    return folder;
}

// Files this process writes may grow to `bytes` only while the object lives: a disk that fills up
// part-way. Writes past the limit fail with EFBIG instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_old {};
    void (*m_handler)(int) = nullptr;
};

} // namespace msgjob
