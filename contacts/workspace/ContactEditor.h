#pragma once

#include "contacts/Contact.h"
#include "contacts/workspace/EntitiesEditors.h"

#include <QScrollArea>

class QLabel;
class QLineEdit;
class QTextEdit;
class QVBoxLayout;

// The scrollable form of the contact edit dialog: the photo and the single-valued fields (name
// parts, nickname, job title, department, company), seven list editors and the notes. Each part
// gives back the stored entity it was filled from, with only the keys it shows changed, so what the
// form does not show (phonetic names, further keys of an organization) survives an edit.
class ContactEditor : public QScrollArea {
    Q_OBJECT
public:
    struct _NameEdit {
        quint64 id = 0;
        QString srcId;
        QLineEdit *first = nullptr;
        QLineEdit *last = nullptr;
        QLineEdit *prefix = nullptr;
        QLineEdit *middle = nullptr;
        QLineEdit *suffix = nullptr;
        entityeditors::Kept kept;

        void fillEntity(const pim::Entity &entity);
        pim::Entity toEntity() const;
    };
    struct _PhotoEdit {
        quint64 id = 0;
        QString srcId;
        QLabel *photoLabel = nullptr;
        QByteArray photo; // empty: no photo
        entityeditors::Kept kept;

        void fillEntity(const pim::Entity &entity);
        pim::Entity toEntity() const;
        void setPhoto(QByteArray bytes);
        void reset();
    };
    struct _NicknameEdit {
        quint64 id = 0;
        QString srcId;
        QLineEdit *nickname = nullptr;
        entityeditors::Kept kept;

        void fillEntity(const pim::Entity &entity);
        pim::Entity toEntity() const;
    };
    struct _OrgEdit {
        quint64 id = 0;
        QString srcId;
        QLineEdit *title = nullptr;
        QLineEdit *department = nullptr;
        QLineEdit *company = nullptr;
        entityeditors::Kept kept;

        void fillEntity(const pim::Entity &entity);
        pim::Entity toEntity() const;
    };
    struct _NotesEdit {
        quint64 id = 0;
        QString srcId;
        QTextEdit *notes = nullptr;
        entityeditors::Kept kept;

        void fillEntity(const pim::Entity &entity);
        pim::Entity toEntity() const;
    };

    explicit ContactEditor(QWidget *parent = nullptr);
    ~ContactEditor() override;

    void fillContact(const pim::_Contact *contact);

    QWidget *contentWidget;
    QWidget *headerWidget;
    QVBoxLayout *mainLayout;
    _NameEdit nameEdit;
    _PhotoEdit photoEdit;
    _NicknameEdit nicknameEdit;
    _OrgEdit orgEdit;
    _NotesEdit notesEdit;
    GenericEntitiesEditor *phoneEditor;
    GenericEntitiesEditor *emailEditor;
    DateEntitiesEditor *dateEditor;
    IMEntitiesEditor *imEditor;
    GenericEntitiesEditor *relationEditor;
    AddrEntitiesEditor *addressEditor;
    GenericEntitiesEditor *urlEditor;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

protected slots:
    void resetPhoto(QString link);

private:
    void choosePhoto();
};
