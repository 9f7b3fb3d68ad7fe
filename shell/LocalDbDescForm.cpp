/*
 * Builds the page of one local database: the folder's name as title, a grid of record counts taken
 * from a _LocalDbStat, and a link to the folder. Stretches on all four sides keep the title and
 * grid centred as the page grows. Each count cell comes from count(), which shows nothing for a
 * count that failed. The link's activation reaches openDbFolder, which opens the folder.
 */
#include "LocalDbDescForm.h"

#include "DescriptionPage.h"
#include "ElidedLabel.h"
#include "foundation/DataFolders.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

using descpage::caption;

QLabel *count(qint64 value, QWidget *parent)
{
    // A value of _LocalDbStat::uncounted (-1) becomes an empty label, so an archive that could not
    // be counted never shows as "-1" or as empty; a real 0 still shows "0".
    auto *label = new QLabel(value == _LocalDbStat::uncounted ? QString() : QString::number(value), parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

LocalDbDescForm::LocalDbDescForm(const QDir &dir, const _LocalDbStat &stat, QWidget *parent)
    : AbsMainForm(parent)
{
    setObjectName(QStringLiteral("LocalDbDescForm"));
    resize(688, 403);

    // Stretches on both sides of the row and above and below it centre the title-and-grid column
    // in both directions.
    auto *outer = new QVBoxLayout(this);
    outer->addStretch();
    auto *row = new QHBoxLayout();
    row->addStretch();
    auto *column = new QVBoxLayout();
    lbDbName = descpage::titleLabel(QStringLiteral("lbDbName"), this);
    infoArea = new QWidget(this);
    infoArea->setObjectName(QStringLiteral("infoArea"));
    column->addWidget(lbDbName);
    column->addWidget(infoArea);
    row->addLayout(column);
    row->addStretch();
    outer->addLayout(row);
    outer->addStretch();

    lbDbName->setText(dir.dirName());

    // Four columns per row, caption then count twice over; columns 1 and 3 get a 120-pixel minimum
    // so the counts line up and short numbers do not squeeze the grid.
    auto *grid = new QGridLayout(infoArea);
    grid->setColumnMinimumWidth(1, 120);
    grid->setColumnMinimumWidth(3, 120);
    grid->setSpacing(15);
    grid->setContentsMargins(10, 25, 10, 10);

    grid->addWidget(caption(tr("<b><i>SMS:</i></b>"), infoArea), 0, 0);
    grid->addWidget(count(stat.messages, infoArea), 0, 1);
    grid->addWidget(caption(tr("<b><i>Contacts:</i></b>"), infoArea), 0, 2);
    grid->addWidget(count(stat.contacts, infoArea), 0, 3);
    grid->addWidget(caption(tr("<b><i>Calendar:</i></b>"), infoArea), 1, 0);
    grid->addWidget(count(stat.calendars, infoArea), 1, 1);
    grid->addWidget(caption(tr("<b><i>Notes:</i></b>"), infoArea), 1, 2);
    grid->addWidget(count(stat.notes, infoArea), 1, 3);
    grid->addWidget(caption(tr("<b><i>Call History:</i></b>"), infoArea), 2, 0);
    grid->addWidget(count(stat.calls, infoArea), 2, 1);
    grid->addWidget(caption(tr("<b><i>Playlists:</i></b>"), infoArea), 2, 2);
    grid->addWidget(count(stat.playlists, infoArea), 2, 3);
    grid->addWidget(caption(tr("<b><i>Bookmarks:</i></b>"), infoArea), 3, 0);
    grid->addWidget(count(stat.bookmarks, infoArea), 3, 1);
    grid->addWidget(caption(tr("<b><i>Path:</i></b>"), infoArea), 3, 2);

    auto *link = descpage::folderLink(dir, 300, QStringLiteral("lbFolderLink"), infoArea);
    grid->addWidget(link, 3, 3);
    // The link passes its target to openDbFolder, which hands it straight to g_openFileOrFolder.
    connect(link, &QLabel::linkActivated, this, &LocalDbDescForm::openDbFolder);
}

void LocalDbDescForm::openDbFolder(const QString &path)
{
    g_openFileOrFolder(path);
}
