/*
 * Keeps the web addresses in one function-local static Values, filled with built-in defaults on
 * first use, which the static getters return and the setters overwrite with no checking.
 */
#include "WebSettings.h"

namespace {

struct Values {
    QUrl reportService { QStringLiteral("http://report.tessivarune.com") };
    QString supportEmail { QStringLiteral("support@tessivarune.com") };
    QUrl homePage { QStringLiteral("http://www.tessivarune.com") };
    QUrl updateService { QStringLiteral("http://update.tessivarune.com") };
};

Values &values()
{
    // Built on first call, so a setter used before any getter still starts from the defaults and
    // changes only its own field.
    static Values v;
    return v;
}

} // namespace

QUrl WebSettings::reportService()
{
    return values().reportService;
}
void WebSettings::setReportService(const QUrl &address)
{
    values().reportService = address;
}
QString WebSettings::supportEmail()
{
    return values().supportEmail;
}
void WebSettings::setSupportEmail(const QString &address)
{
    values().supportEmail = address;
}
QUrl WebSettings::homePage()
{
    return values().homePage;
}
void WebSettings::setHomePage(const QUrl &address)
{
    values().homePage = address;
}
QUrl WebSettings::updateService()
{
    return values().updateService;
}
void WebSettings::setUpdateService(const QUrl &address)
{
    values().updateService = address;
}

QString WebSettings::sitePage(const QString &path)
{
    QUrl url = homePage();
    // Only the path changes: the scheme, host, port and any query or fragment of the home page
    // address are kept.
    url.setPath(path);
    return url.toString();
}
