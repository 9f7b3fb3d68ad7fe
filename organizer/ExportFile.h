#pragma once

#include <QByteArray>
#include <QSaveFile>
#include <QString>

// The file an export writes: built beside its target and renamed over it only when every byte
// arrived, so that a cancel or a full disk leaves whatever was at the path before. Writes go out
// unbuffered and are checked to the last byte: a short write (a disk that fills up part-way) is
// a failure, which buffered writing would let pass.
class ExportFile {
public:
    explicit ExportFile(const QString &path)
        : m_file(path)
    {
    }

    bool open()
    {
        if (m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return true;
        m_error = m_file.errorString();
        return false;
    }

    // After a failure further writes do nothing; the first error is kept.
    void write(const QByteArray &bytes)
    {
        qint64 done = 0;
        while (m_error.isEmpty() && done < bytes.size()) {
            const qint64 n = m_file.write(bytes.constData() + done, bytes.size() - done);
            if (n <= 0)
                m_error = m_file.errorString();
            else
                done += n;
        }
    }

    // Renames the finished file over the target; false, with nothing at the target changed, after
    // any failure.
    bool commit()
    {
        if (!m_error.isEmpty()) {
            m_file.cancelWriting();
            m_file.commit();
            return false;
        }
        if (!m_file.commit()) {
            m_error = m_file.errorString();
            return false;
        }
        return true;
    }

    // Drops what was written; the target stays as it was.
    void discard()
    {
        m_file.cancelWriting();
        m_file.commit();
    }

    QString errorString() const { return m_error; }

private:
    QSaveFile m_file;
    QString m_error;
};
