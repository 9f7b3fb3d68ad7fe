#include "LocalCopy.h"

#include "DbCompanions.h"
#include "ErrorText.h"
#include "StagedFile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <stdexcept>

namespace {

// Bytes copied at a time.
// Copies from into a new staged file for to; raises with the reason (a full disk named as such)
// when the copy cannot be made whole, and the staged file then leaves nothing behind.
std::unique_ptr<StagedFile> copyToStaged(const QString &from, const QString &to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        g_raise(QStringLiteral("open %1 failed. %2").arg(from, source.errorString()));
    auto staged = std::make_unique<StagedFile>(to);
    if (!staged->open())
        g_raise(QStringLiteral("create %1 error. %2").arg(to, staged->errorString()));
    QByteArray buffer(kCopyChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 n = source.read(buffer.data(), kCopyChunk);
        if (n == 0)
            break;
        if (n < 0)
            g_raise(QStringLiteral("create %1 error. %2").arg(to, source.errorString()));
        if (staged->write(buffer.constData(), n) != n)
            g_raise(QStringLiteral("create %1 error. %2").arg(to, staged->errorString()));
    }
    return staged;
}

} // namespace

void putDbSetInPlace(std::vector<std::unique_ptr<StagedFile>> &set)
{
    const QString database = set.front()->target();
    DbCompanions::removeAll(database);
    for (size_t i = 0; i < set.size(); ++i) {
        if (set[i]->commit())
            continue;
        for (size_t j = 0; j < i; ++j)
            QFile::remove(set[j]->target());
        g_raise(QStringLiteral("create %1 error. %2").arg(set[i]->target(), set[i]->errorString()));
    }
    DbCompanions::rollBackHotJournal(database);
}

bool copyLocalDbWithCompanions(const QString &sourcePath, const QString &copyPath)
{
    const QFileInfo source(sourcePath);
    if (!source.isFile())
        return false;
    // The set is copied into staged files and put in place together, so that a failed copy never
    // leaves a new database beside an earlier log.
    std::vector<std::unique_ptr<StagedFile>> set;
    set.push_back(copyToStaged(sourcePath, copyPath));
    for (const QString &suffix : DbCompanions::placedSuffixes())
        if (QFileInfo(sourcePath + suffix).isFile())
            set.push_back(copyToStaged(sourcePath + suffix, copyPath + suffix));
    putDbSetInPlace(set);
    return true;
}
