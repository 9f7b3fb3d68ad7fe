#pragma once

#include "contacts/Contact.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QWidget>

class QComboBox;
class QDateTimeEdit;
class QGridLayout;
class QLineEdit;
class QTextEdit;
class QToolButton;

// The list editors of the contact editor: one row per value of an entity type that a contact may
// hold several times, with an add button on the title row and a remove button per row. A row
// filled from a stored entity gives back that entity with only the keys it shows changed, and a
// key keeps its stored value while its widget still shows what it was filled with; a row added by
// the user has id 0. Nothing here validates, raises or touches an archive.
namespace entityeditors {

// Builds a type or protocol box: the labels in code order, the item of `code` chosen (the first
// when the map lacks it), a custom label shown over the "Other" item. Typed text is not added to
// the items, so it reads back as a custom label.
QComboBox *typeBox(
    QWidget *parent, const QMap<int, QString> &labels, int code, const QString &custom, int width);
// A box read back: the code of the item whose label equals the trimmed text exactly, with an empty
// custom label; otherwise code 0 and the trimmed text as the custom label.
void readTypeBox(const QComboBox *box, int &code, QString &custom);

// A stored key survives when its widget still shows what it was filled with.
struct Kept {
    pim::Entity original;
    bool filled = false;
    QMap<QString, QString> shown; // key -> the widget text at filling

    void remember(const QString &key, const QString &text) { shown.insert(key, text); }
    bool unchanged(const QString &key, const QString &now) const
    {
        return filled && shown.contains(key) && shown.value(key) == now;
    }
    // Sets `key` to `value` unless the field is unchanged, in which case the stored value stays.
    void put(pim::Entity &out, const QString &key, const QString &now, const QVariant &value) const;
    // The type box's code and custom label, kept together while the box is unchanged.
    void putType(
        pim::Entity &out, const QString &codeKey, const QString &labelKey, const QComboBox *box) const;
    // A new entity holding every stored key, id and srcId.
    pim::Entity start(quint64 id, const QString &srcId) const;
};

} // namespace entityeditors

class GenericEntitiesEditor : public QWidget {
    Q_OBJECT
public:
    struct _Item {
        quint64 id = 0;
        QString srcId;
        QComboBox *typeBox = nullptr;
        QLineEdit *valueEdit = nullptr;
        QToolButton *removeButton = nullptr;
        entityeditors::Kept kept;
    };

    GenericEntitiesEditor(QString title, QString placeholder, QMap<int, QString> labels, int defaultType,
        QWidget *parent = nullptr);
    ~GenericEntitiesEditor() override;

    void addItem(quint64 id, QString srcId, int type, QString label, QString value);
    // Fills a row from a stored entity ("data2" code, "data3" label, "data1" value).
    void addEntity(const pim::Entity &entity);
    QList<pim::Entity> toEntityList(QString typeKey, QString labelKey, QString valueKey) const;

    QGridLayout *layout;
    QList<_Item> items;
    int defaultType;
    QString placeholder;
    QMap<int, QString> labels;

protected slots:
    void add();
    void remove();

private:
    int nextRow = 1;
};

class DateEntitiesEditor : public QWidget {
    Q_OBJECT
public:
    struct _Item {
        quint64 id = 0;
        QString srcId;
        QComboBox *typeBox = nullptr;
        QDateTimeEdit *dateEdit = nullptr;
        QToolButton *removeButton = nullptr;
        entityeditors::Kept kept;
        QDateTime filledWith; // what the date edit showed after filling
    };

    DateEntitiesEditor(QString title, QMap<int, QString> labels, int defaultType, QWidget *parent = nullptr);
    ~DateEntitiesEditor() override;

    void addItem(quint64 id, QString srcId, int type, QString label, QDateTime date);
    void addEntity(const pim::Entity &entity);
    QList<pim::Entity> toEntityList(QString typeKey, QString labelKey, QString valueKey) const;

    QGridLayout *layout;
    QList<_Item> items;
    int defaultType;
    QMap<int, QString> labels;

protected slots:
    void add();
    void remove();

private:
    int nextRow = 1;
};

class IMEntitiesEditor : public QWidget {
    Q_OBJECT
public:
    struct _Item {
        quint64 id = 0;
        QString srcId;
        QComboBox *typeBox = nullptr;
        QComboBox *protocolBox = nullptr;
        QLineEdit *userEdit = nullptr;
        QToolButton *removeButton = nullptr;
        entityeditors::Kept kept;
    };

    IMEntitiesEditor(QString title, int defaultType, int defaultProtocol, QWidget *parent = nullptr);
    ~IMEntitiesEditor() override;

    void addItem(const pim::Entity &entity);
    QList<pim::Entity> toEntityList() const;

    QGridLayout *layout;
    QList<_Item> items;
    int defaultType;
    int defaultProtocol;

protected slots:
    void add();
    void remove();

private:
    void addRow(const pim::Entity &entity, bool filled);
    int nextRow = 1;
};

class AddrEntitiesEditor : public QWidget {
    Q_OBJECT
public:
    struct _Item {
        quint64 id = 0;
        QString srcId;
        QComboBox *typeBox = nullptr;
        QLineEdit *countryEdit = nullptr;
        QLineEdit *stateEdit = nullptr;
        QLineEdit *cityEdit = nullptr;
        QTextEdit *streetEdit = nullptr;
        QLineEdit *postcodeEdit = nullptr;
        QToolButton *removeButton = nullptr;
        entityeditors::Kept kept;
    };

    AddrEntitiesEditor(QString title, int defaultType, QWidget *parent = nullptr);
    ~AddrEntitiesEditor() override;

    void addItem(pim::Entity entity);
    QList<pim::Entity> toEntityList() const;

    QGridLayout *layout;
    QList<_Item> items;
    int defaultType;

protected slots:
    void add();
    void remove();

private:
    void addRow(const pim::Entity &entity, bool filled);
    int nextRow = 1;
};
