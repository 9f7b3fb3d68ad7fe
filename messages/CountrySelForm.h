#pragma once

#include "shell/WinMovable.h"

#include <QDialog>
#include <QDir>
#include <QList>
#include <QString>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QVBoxLayout;
class QWidget;

class Ui_CountrySelForm {
public:
    QVBoxLayout *verticalLayout_3;
    QLabel *lbTitle;
    QWidget *widget;
    QVBoxLayout *verticalLayout_2;
    QLineEdit *txtKW;
    QListWidget *ltCountries;
    QWidget *widget_2;
    QHBoxLayout *horizontalLayout;
    QPushButton *btnOK;

    void setupUi(QDialog *dialog);
    void retranslateUi(QDialog *dialog);
};

// Lets the user pick the phone's country, shown by English name and calling code, and yields its
// mobile country code. Only a confirmed choice closes it; Escape does not.
class CountrySelForm : public QDialog {
    Q_OBJECT
public:
    struct CountryItem {
        QString mmc;
        QString label;
    };

    explicit CountrySelForm(QWidget *parent);
    ~CountrySelForm() override;

    // The mobile country code of the confirmed country; empty until one is confirmed.
    QString chosenCode;

    // Keeps a code in "<name>.mmc" in the folder, through a temporary name; failures are ignored.
    static void cacheMMC(const QString &code, const QDir &folder, const QString &name);
    // The kept code, up to its first zero byte; empty when there is none.
    static QString MMCCache(const QDir &folder, const QString &name);

public slots:
    void accept() override;
    void reject() override;
    void kwinput(const QString &keyword);

private:
    void addItem(const CountryItem &item);

    Ui_CountrySelForm *ui;
    WinMovable m_mover;
    QList<CountryItem> m_items;
};
