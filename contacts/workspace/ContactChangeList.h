#pragma once

#include "contacts/Contact.h"

#include <QList>
#include <utility>

// The kinds of change and the change record of one edited contact. The edit dialog
// (EditContactForm) derives from this class, so both are named EditContactForm::_ChangeData and
// EditContactForm::CHANGE_ACTION; the page that applies a change list to an archive and the
// device upload include only this header.
class ContactChangeList {
public:
    enum CHANGE_ACTION {
        ACTION_ADDED = 1, // a new entity: its id is 0
        ACTION_UPDATED = 2, // a stored entity whose values changed: carries its id and srcId
        ACTION_DELETED = 3, // a stored entity gone from the editor: the stored copy
    };

    // One change of one entity; a change list is applied and sent in list order.
    struct _ChangeData {
        _ChangeData() = default;
        _ChangeData(int type, CHANGE_ACTION action, pim::Entity entity)
            : type(type)
            , action(action)
            , entity(std::move(entity))
        {
        }

        int type = 0; // pim::ENTITY_NAME to pim::ENTITY_URL
        CHANGE_ACTION action = ACTION_ADDED;
        pim::Entity entity;
    };

    using Changes = QList<_ChangeData>;
};
