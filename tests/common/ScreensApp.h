#pragma once

#include "resources/Resources.h"
#include "shell/VersionCheck.h"
#include "shell/WebSettings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTranslator>
#include <QUrl>

namespace testsupport {

// The start every screens program shares: a home folder of its own, the English texts, and the
// web services pointed at a closed port, so that no picture waits on the network or shows a
// version notice. The folder for the pictures is the first argument, else the current one.
class ScreensApp {
public:
    ScreensApp(int &argc, char **argv)
        : m_homeSet(qputenv("HOME", QFile::encodeName(m_home.path())))
        , m_app(argc, argv)
    {
        tr_initResources();
        m_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
        QDir().mkpath(m_out);
        m_translator.load(QStringLiteral(":/en.qm"));
        m_app.installTranslator(&m_translator);
        WebSettings::setUpdateService(QUrl(QStringLiteral("http://127.0.0.1:9")));
        WebSettings::setReportService(QUrl(QStringLiteral("http://127.0.0.1:9")));
        versioncheck::writeCheckTime(versioncheck::now());
    }

    QApplication &app() { return m_app; }
    QDir home() const { return QDir(m_home.path()); }
    QString out() const { return m_out; }

private:
    QTemporaryDir m_home;
    bool m_homeSet;
    QApplication m_app;
    QTranslator m_translator;
    QString m_out;
};

} // namespace testsupport
