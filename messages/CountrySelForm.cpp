/*
 * Builds the country-picker dialog in code and fills it with every row of the country table. It
 * narrows the list as the user types and returns the confirmed country's mobile country code
 * through chosenCode. The full list stays in m_items, and the widget is rebuilt from it on each
 * keystroke. Two static helpers store a chosen code in a small file in a folder and read it back.
 */
#include "CountrySelForm.h"

#include "foundation/ErrorText.h"
#include "messages/CountryLibDb.h"
#include "shell/DialogParts.h"
#include "shell/ProductText.h"
#include "shell/Tips.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSaveFile>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <stdexcept>

void Ui_CountrySelForm::setupUi(QDialog *dialog)
{
    dialog->setObjectName(QStringLiteral("CountrySelForm"));
    dialog->resize(326, 398);
    verticalLayout_3 = new QVBoxLayout(dialog);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    verticalLayout_3->setSpacing(10);
    const QMargins margins = verticalLayout_3->contentsMargins();
    // Only the top and bottom margins change; the side margins keep the style's defaults.
    verticalLayout_3->setContentsMargins(margins.left(), 15, margins.right(), 15);
    lbTitle = new QLabel(dialog);
    lbTitle->setObjectName(QStringLiteral("lbTitle"));
    verticalLayout_3->addWidget(lbTitle);
    widget = new QWidget(dialog);
    widget->setObjectName(QStringLiteral("widget"));
    verticalLayout_2 = new QVBoxLayout(widget);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(2);
    verticalLayout_2->setContentsMargins(0, 10, 0, 0);
    txtKW = new QLineEdit(widget);
    txtKW->setObjectName(QStringLiteral("txtKW"));
    verticalLayout_2->addWidget(txtKW);
    ltCountries = new QListWidget(widget);
    ltCountries->setObjectName(QStringLiteral("ltCountries"));
    verticalLayout_2->addWidget(ltCountries);
    verticalLayout_3->addWidget(widget);
    widget_2 = new QWidget(dialog);
    widget_2->setObjectName(QStringLiteral("widget_2"));
    horizontalLayout = new QHBoxLayout(widget_2);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(10);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btnOK = new QPushButton(widget_2);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    horizontalLayout->addWidget(btnOK);
    verticalLayout_3->addWidget(widget_2);
    retranslateUi(dialog);
    // Pressing OK goes through the overridden accept, which may refuse to close.
    QObject::connect(btnOK, SIGNAL(pressed()), dialog, SLOT(accept()));
    QMetaObject::connectSlotsByName(dialog);
}

void Ui_CountrySelForm::retranslateUi(QDialog *dialog)
{
    dialog->setWindowTitle(product::title());
    lbTitle->setText(QCoreApplication::translate("CountrySelForm", "IDS_SEL_YOUR_PHONE_COUNTRY"));
    btnOK->setText(QCoreApplication::translate("CountrySelForm", "OK"));
}

CountrySelForm::CountrySelForm(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_CountrySelForm)
    , m_mover(this)
{
    ui->setupUi(this);
    connect(ui->txtKW, &QLineEdit::textChanged, this, &CountrySelForm::kwinput);
    applyDialogLook(this);
    try {
        // No default record is needed, so the mmc is empty.
        CountryLibDb countries { QString() };
        countries.openCheck();
        Sqlite3Cursor rows
            = countries.queryThrow("select pnum, n, substr(mmc,0,4) as mmc from countries order by n asc");
        while (rows.moveNext()) {
            CountryItem item;
            item.mmc = rows.getText("mmc");
            // For example, name "X" and pnum "44" make "X (+44)".
            item.label = QStringLiteral("%1 (+%2)").arg(rows.getText("n"), rows.getText("pnum"));
            m_items.append(item);
            addItem(item);
        }
    } catch (const std::exception &e) {
        Tips::error(g_errorText(e));
    }
}

CountrySelForm::~CountrySelForm()
{
    delete ui;
}

void CountrySelForm::addItem(const CountryItem &item)
{
    auto *entry = new QListWidgetItem(item.label);
    // The code is stored in UserRole so that accept can read it back from the selected row.
    entry->setData(Qt::UserRole, item.mmc);
    ui->ltCountries->addItem(entry);
}

void CountrySelForm::kwinput(const QString &keyword)
{
    // An empty keyword is contained in every label, so clearing the field brings back the full
    // list.
    ui->ltCountries->clear();
    for (const CountryItem &item : qAsConst(m_items)) {
        if (item.label.contains(keyword, Qt::CaseInsensitive))
            addItem(item);
    }
}

void CountrySelForm::accept()
{
    QListWidgetItem *current = ui->ltCountries->currentItem();
    if (!current) {
        Tips::warning(tr("IDS_CANT_CONTINUE_WITHOUT_SEL_ONE_COUNTRY"));
        return;
    }
    // Declining the confirmation leaves the dialog open with its selection.
    if (!Tips::question(tr("IDS_CONFIRM_SEL_COUNTRY_%1").arg(current->text())))
        return;
    chosenCode = current->data(Qt::UserRole).toString();
    QDialog::accept();
}

// The empty body means no path through reject closes the dialog, so only accept can close it.
void CountrySelForm::reject() { }

void CountrySelForm::cacheMMC(const QString &code, const QDir &folder, const QString &name)
{
    QSaveFile file(folder.absoluteFilePath(name + QStringLiteral(".mmc")));
    // When open fails, nothing is written; the result of commit is also ignored.
    if (!file.open(QIODevice::WriteOnly))
        return;
    // The code is written as UTF-8 and read back as Latin-1; the two agree for ASCII text such as
    // digit codes.
    file.write(code.toUtf8());
    file.commit();
}

QString CountrySelForm::MMCCache(const QDir &folder, const QString &name)
{
    QFile file(folder.absoluteFilePath(name + QStringLiteral(".mmc")));
    // A missing or unreadable file yields an empty code.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray content = file.readAll();
    const int zero = content.indexOf('\0');
    if (zero >= 0)
        content.truncate(zero);
    return QString::fromLatin1(content);
}
