/*
 * Writes the page in three steps. init opens the target, writes the head with its styles and
 * copies a default picture into the photos folder. Each write appends one block and saves the
 * contact's photo there as a numbered JPEG. uninit closes the body and the file. Every piece of
 * contact text passes through xmlChars before it reaches the page, and plain text is HTML-escaped
 * as well. The counter written ties each block to its picture file, and closeError keeps the first
 * failure met while finishing.
 */
#include "HtmlExport.h"

#include "contacts/ContactLines.h"
#include "foundation/ErrorText.h"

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
        // A high half followed by a low half is one character outside the Basic Multilingual Plane
        // and is copied as a pair. A half without its partner falls to the next test and is
        // dropped, so "a\x01b" and "a" plus a lone low half both come out as "a" plus what
        // follows.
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
    // Filtering comes first so that escaping sees only characters the page can hold.
    return xmlChars(text).toHtmlEscaped();
}

} // namespace

HtmlExport::HtmlExport(const QString &path)
    : file(path)
    , photoDir(QFileInfo(path).absoluteDir().filePath(QStringLiteral("photos")))
{
    // The folder sits beside the target path; mkpath on "." creates the folder itself along with
    // any missing parents.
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
    // Counting before the picture is named makes the first contact's picture 1.jpg, the second's
    // 2.jpg, and so on.
    ++written;
    QString block = QStringLiteral("<div style=\"margin-bottom:50px;\">\r\n");

    QString picture = QStringLiteral("contact.png");
    const QList<pim::Entity> photos = contact.entities.value(pim::ENTITY_PHOTO);
    if (!photos.isEmpty()) {
        const QByteArray bytes = photos.first().values.value(QStringLiteral("data15")).toByteArray();
        QImage image;
        // Only a photo that decodes as JPEG or PNG gets its own file, re-encoded as JPEG.
        // Otherwise the block points at the shared default picture.
        if (image.loadFromData(bytes, "JPEG") || image.loadFromData(bytes, "PNG")) {
            picture = QStringLiteral("%1.jpg").arg(written);
            image.save(photoDir.filePath(picture), "JPEG");
        }
    }
    block += QStringLiteral("<img class=\"photo\" src=\"photos/%1\" width=\"128\" />\r\n").arg(picture);

    QStringList nameLines = contactlines::nameLines(contact);
    // Each line is escaped on its own before the join, so the <br/> separators stay markup.
    for (QString &line : nameLines)
        line = escaped(line);
    const QString name = nameLines.join(QStringLiteral("<br/>"));
    block += QStringLiteral("<div class=\"ct_name\">\r\n") + name
        + QStringLiteral("\r\n</div><div style=\"clear:both\"></div>\r\n");

    for (const contactlines::Section &section : contactlines::sections(contact))
        block += entitiesHtml(section);
    block += QStringLiteral("</div>\r\n");
    contactfile::writeOrRaise(file, block.toUtf8());
}

QString HtmlExport::entitiesHtml(const contactlines::Section &section)
{
    QString html = QStringLiteral("<div style=\"margin-bottom:20px;\">\r\n<h2 class=\"ent_group\">")
        + section.title + QStringLiteral("</h2>\r\n<ul class=\"ent_list\">\r\n");
    // The address line comes as markup whose texts the formatter escaped; every other line is
    // plain text.
    for (const pim::Entity &entity : section.entities) {
        const QString line = section.format(entity);
        html += QStringLiteral("<li>") + (section.markup ? xmlChars(line) : escaped(line))
            + QStringLiteral("</li>\r\n");
    }
    return html + QStringLiteral("</ul>\r\n</div>\r\n");
}

void HtmlExport::uninit()
{
    // Closing tags are written only to an open file that has not failed yet. A failure here is
    // kept rather than thrown, so the file is still closed below.
    if (file.isOpen() && closeError.isEmpty()) {
        try {
            contactfile::writeOrRaise(file, "</body></html>");
        } catch (const std::exception &e) {
            closeError = g_errorText(e);
        }
    }
    const QString error = contactfile::close(file);
    // The first error wins: a close error is kept only when writing the closing tags succeeded.
    if (closeError.isEmpty())
        closeError = error;
}
