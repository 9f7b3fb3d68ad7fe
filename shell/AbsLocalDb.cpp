#include "AbsLocalDb.h"

AbsLocalDb::AbsLocalDb(const QString &path)
    : path(path)
{
}

AbsLocalDb::~AbsLocalDb() = default;

void AbsLocalDb::beginEdit()
{
    if (!isOpened())
        open();
    db.beginTran();
}

void AbsLocalDb::endEdit(bool commit)
{
    if (!isOpened())
        open();
    if (commit)
        db.commitTran();
    else
        db.rollbackTran();
}
