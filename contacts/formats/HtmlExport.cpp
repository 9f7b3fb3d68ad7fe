#include "HtmlExport.h"

#include "contacts/workspace/ContactDisplayer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>

namespace {

// XML 1.0 allows no C0 control character but tab, line feed and carriage return, no U+FFFE or
// U+FFFF and no lone surrogate half.
QString xmlChars(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const ushort u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
            continue;
        }
        if (c.isSurrogate() || u == 0xFFFE || u == 0xFFFF)
            continue;
        if (u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D)
            continue;
        out += c;
    }
    return out;
}

QString escaped(const QString &text)
{
    return xmlChars(text).toHtmlEscaped();
}

QString value(const pim::Entity &e, const char *key)
{
    return e.values.value(QLatin1String(key)).toString();
}

} // namespace

HtmlExport::HtmlExport(const QString &path)
    : file(path)
    , photoDir(QFileInfo(path).absoluteDir().filePath(QStringLiteral("photos")))
{
    if (!photoDir.exists())
        photoDir.mkpath(QStringLiteral("."));
}

void HtmlExport::init()
{
    contactfile::openOrRaise(file);
    QString head;
    head += QStringLiteral("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                           "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n");
    head += QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n");
    head += QStringLiteral("<head>\r\n");
    head += QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\r\n");
    head
        += QStringLiteral("<title>%1</title>\r\n").arg(escaped(QObject::tr("Tessivarune Vantoline for Mac")));
    head += QStringLiteral("<style type=\"text/css\">\r\n");
    head += QStringLiteral(".photo{float:left;margin:5px;border:1px solid #A9A9A9;}\r\n");
    head += QStringLiteral(
        ".ct_name{font-size:24px;font-weight:bold;font-style:italic;margin-bottom:20px;}\r\n");
    head += QStringLiteral(
        ".ent_group{padding:0;margin:0;font-size:20px; font-weight:bold; font-style:italic}\r\n");
    head += QStringLiteral(".ent_list{margin:0; padding:0; list-style:none; font-size:18px}\r\n");
    head += QStringLiteral("</style></head>\r\n");
    head += QStringLiteral("<body style=\"background-color:#F1F5FB\">\r\n");
    // An earlier export's default picture stays as it is.
    QFile::copy(QStringLiteral(":res/empty_contact.png"), photoDir.filePath(QStringLiteral("contact.png")));
    contactfile::writeOrRaise(file, head.toUtf8());
}

void HtmlExport::write(const pim::_Contact &contact)
{
    ++written;
    QString block = QStringLiteral("<div style=\"margin-bottom:50px;\">\r\n");

    QString picture = QStringLiteral("contact.png");
    const QList<pim::Entity> photos = contact.entities.value(pim::ENTITY_PHOTO);
    if (!photos.isEmpty()) {
        const QByteArray bytes = photos.first().values.value(QStringLiteral("data15")).toByteArray();
        QImage image;
        if (image.loadFromData(bytes, "JPEG") || image.loadFromData(bytes, "PNG")) {
            picture = QStringLiteral("%1.jpg").arg(written);
            image.save(photoDir.filePath(picture), "JPEG");
        }
    }
    block += QStringLiteral("<img class=\"photo\" src=\"photos/%1\" width=\"128\" />\r\n").arg(picture);

    QString name = escaped(contact.fullName);
    const QList<pim::Entity> nicknames = contact.entities.value(pim::ENTITY_NICKNAME);
    if (!nicknames.isEmpty() && !value(nicknames.first(), "data1").isEmpty())
        name += QStringLiteral("<br/>&quot;%1&quot;").arg(escaped(value(nicknames.first(), "data1")));
    const QList<pim::Entity> orgs = contact.entities.value(pim::ENTITY_ORG);
    if (!orgs.isEmpty()) {
        const pim::Entity &org = orgs.first();
        if (!value(org, "data4").isEmpty())
            name += QStringLiteral("<br/>") + escaped(value(org, "data4"));
        if (!value(org, "data5").isEmpty())
            name += QStringLiteral(" - ") + escaped(value(org, "data5"));
        if (!value(org, "data1").isEmpty())
            name += QStringLiteral("<br/>") + escaped(value(org, "data1"));
    }
    block += QStringLiteral("<div class=\"ct_name\">\r\n") + name
        + QStringLiteral("\r\n</div><div style=\"clear:both\"></div>\r\n");

    struct Section {
        const char *title;
        int type;
        QString (*format)(const pim::Entity &);
        int first; // the first organization stands in the name block
    };
    static const Section sections[] = {
        { "Phone:", pim::ENTITY_PHONE, &ContactDisplayer::g_phoneDisplay, 0 },
        { "E-Mail:", pim::ENTITY_EMAIL, &ContactDisplayer::g_emailDisplay, 0 },
        { "Date:", pim::ENTITY_EVENT, &ContactDisplayer::g_eventDisplay, 0 },
        { "IM:", pim::ENTITY_IM, &ContactDisplayer::g_imDisplay, 0 },
        { "Organization:", pim::ENTITY_ORG, &ContactDisplayer::g_orgDisplay, 1 },
        { "Relationship:", pim::ENTITY_RELATION, &ContactDisplayer::g_relDisplay, 0 },
        { "Address:", pim::ENTITY_ADDRESS, &ContactDisplayer::g_addrDisplay, 0 },
        { "Website:", pim::ENTITY_URL, &ContactDisplayer::g_urlDisplay, 0 },
        { "Notes:", pim::ENTITY_NOTE, &ContactDisplayer::g_notesDisplay, 0 },
    };
    for (const Section &section : sections) {
        const QList<pim::Entity> list = contact.entities.value(section.type);
        if (list.size() > section.first)
            block
                += entitiesHtml(QString::fromLatin1(section.title), list.mid(section.first), section.format);
    }
    block += QStringLiteral("</div>\r\n");
    contactfile::writeOrRaise(file, block.toUtf8());
}

QString HtmlExport::entitiesHtml(
    const QString &title, const QList<pim::Entity> &entities, QString (*format)(const pim::Entity &))
{
    QString html = QStringLiteral("<div style=\"margin-bottom:20px;\">\r\n<h2 class=\"ent_group\">") + title
        + QStringLiteral("</h2>\r\n<ul class=\"ent_list\">\r\n");
    // The address line comes as markup whose texts the formatter escaped; every other line is
    // plain text.
    const bool markup = format == &ContactDisplayer::g_addrDisplay;
    for (const pim::Entity &entity : entities) {
        const QString line = format(entity);
        html += QStringLiteral("<li>") + (markup ? xmlChars(line) : escaped(line))
            + QStringLiteral("</li>\r\n");
    }
    return html + QStringLiteral("</ul>\r\n</div>\r\n");
}

void HtmlExport::uninit()
{
    if (file.isOpen() && closeError.isEmpty()) {
        try {
            contactfile::writeOrRaise(file, "</body></html>");
        } catch (const std::exception &e) {
            closeError = QString::fromUtf8(e.what());
        }
    }
    const QString error = contactfile::close(file);
    if (closeError.isEmpty())
        closeError = error;
}
