#pragma once

#include <QString>
#include <QUrl>

// Addresses of the maker's web services and the support address named in the error box. They are
// settings (there is no settings file: start-up or a test sets them); the paths below each address
// are fixed by the callers. The report service is spoken to on port 80 unless its address names
// another port.
class WebSettings {
public:
    static QUrl reportService();
    static void setReportService(const QUrl &address);

    static QString supportEmail();
    static void setSupportEmail(const QString &address);

    // The maker's web site: home page, help and support pages.
    static QUrl homePage();
    static void setHomePage(const QUrl &address);

    // The update service, asked at start whether a newer version exists (port 80 unless the
    // address names another).
    static QUrl updateService();
    static void setUpdateService(const QUrl &address);

    // A page of the maker's web site: its address with the path replaced.
    static QString sitePage(const QString &path);
};
