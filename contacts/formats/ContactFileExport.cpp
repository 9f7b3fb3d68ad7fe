/*
 * Opens, writes and closes export files: a write repeats until every byte is taken, and a failed
 * close is returned as text instead of raised.
 */
#include "ContactFileExport.h"

#include "foundation/ErrorText.h"

#include <QFile>
#include <stdexcept>

namespace contactfile {

void openOrRaise(QFile &file)
{
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        g_raise(QStringLiteral("create file error. %1").arg(file.errorString()));
}

void writeOrRaise(QFile &file, const QByteArray &bytes)
{
    qint64 done = 0;
    // A write may take fewer bytes than given, so the loop resumes at done; zero or fewer raises
    // rather than looping forever.
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            g_raise(QStringLiteral("write file error. %1").arg(file.errorString()));
        done += n;
    }
}

QString close(QFile &file)
{
    if (!file.isOpen())
        return QString();
    // An earlier error is cleared so that only the close's own failure is reported.
    file.unsetError();
    file.close();
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("write file error. %1").arg(file.errorString());
    return QString();
}

} // namespace contactfile
