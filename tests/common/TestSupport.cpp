#include "TestSupport.h"

#include <QDir>
#include <QStandardPaths>

#include <ctime>

namespace testsupport {

TemporaryHome::TemporaryHome()
    : m_oldHome(qgetenv("HOME"))
{
    qputenv("HOME", QFile::encodeName(m_dir.path()));
}

TemporaryHome::~TemporaryHome()
{
    qputenv("HOME", m_oldHome);
}

void setTimeZone(const char *tz)
{
    qputenv("TZ", tz);
    tzset();
}

QString sourceDir()
{
    const QByteArray dir = qgetenv("TR_SOURCE_DIR");
    return dir.isEmpty() ? QDir::currentPath() : QFile::decodeName(dir);
}

QString python()
{
    const QByteArray py = qgetenv("TR_PYTHON");
    if (!py.isEmpty())
        return QFile::decodeName(py);
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                             : QStringLiteral("python3");
}

} // namespace testsupport
