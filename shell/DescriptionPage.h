#pragma once

#include <QDir>
#include <QString>

class ElidedLabel;
class QLabel;
class QWidget;

// Pieces shared by the description pages of a device and of a local database.
namespace descpage {

// The page's big italic heading; its text is the user's or the device's, so it is plain text,
// elided to the page's width.
ElidedLabel *titleLabel(const QString &objectName, QWidget *parent);

// A right-aligned caption of the value grid ("<b><i>Serial:</i></b>").
QLabel *caption(const QString &text, QWidget *parent);

// A link to a folder that opens it: the link carries the absolute path, so folders with blanks or
// non-ASCII letters still open. Rich text is cut, not elided, so a name wider than the link may
// be is shortened in the middle instead; the tool tip has the whole path. Both parts are escaped
// because a folder name is outside text.
QLabel *folderLink(const QDir &dir, int maxWidth, const QString &objectName, QWidget *parent);

} // namespace descpage
