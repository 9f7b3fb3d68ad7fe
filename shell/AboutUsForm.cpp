/*
 * Builds the About dialog by hand at a fixed 400×194 size, with each child at a fixed pixel
 * position: a title, the application picture in a graphics view, the product title with its
 * version, a clickable home page link and an OK button. The window title and product line come
 * from product::title(), and the link comes from WebSettings::homePage().
 */
#include "AboutUsForm.h"

#include "DialogParts.h"
#include "ProductText.h"
#include "WebSettings.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QPushButton>

AboutUsForm::AboutUsForm(QWidget *parent)
    : QDialog(parent)
    , m_mover(this)
{
    setObjectName(QStringLiteral("AboutUsForm"));
    setFixedSize(400, 194);

    lbTitle = new QLabel(tr("关于"), this);
    lbTitle->setObjectName(QStringLiteral("lbTitle"));
    lbTitle->setGeometry(20, 15, 360, 24);

    picApp = new QGraphicsView(this);
    picApp->setObjectName(QStringLiteral("picApp"));
    picApp->setGeometry(20, 55, 64, 64);
    picApp->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    picApp->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    picApp->setStyleSheet(QStringLiteral("background:Transparent;border:0;"));

    lbProduct = new QLabel(this);
    lbProduct->setObjectName(QStringLiteral("lbProduct"));
    lbProduct->setGeometry(100, 55, 280, 40);
    lbProduct->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    lbProduct->setWordWrap(true);

    lbHomePage = new QLabel(this);
    lbHomePage->setObjectName(QStringLiteral("lbHomePage"));
    lbHomePage->setGeometry(100, 100, 280, 20);

    btnOK = new QPushButton(tr("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(300, 150, 80, 26);

    applyDialogLook(this);

    setWindowTitle(product::title());
    lbProduct->setText(QStringLiteral("%1 v%2").arg(product::title(), product::versionText()));

    m_scene = new QGraphicsScene(this);
    // The picture is scaled to the view's 64-pixel height. Both scroll bars are off, so a wider
    // picture cannot be scrolled.
    m_scene->addPixmap(QPixmap(QStringLiteral(":main")).scaledToHeight(64, Qt::SmoothTransformation));
    picApp->setScene(m_scene);

    const QString home = WebSettings::homePage().toString();
    lbHomePage->setTextFormat(Qt::RichText);
    // The same escaped string serves as both the link target and the visible text, so an & or < in
    // the address cannot break the rich text.
    lbHomePage->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(home.toHtmlEscaped()));
    lbHomePage->setOpenExternalLinks(true);

    // The dialog accepts on press, not on release.
    connect(btnOK, &QPushButton::pressed, this, &QDialog::accept);
}
