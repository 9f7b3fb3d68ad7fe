#include "AppRegistry.h"

#include "foundation/ErrorText.h"
#include "foundation/Sqlite3DB.h"

#include <QDebug>
#include <exception>

void AppRegistry::registerPage(int type, PageCreator creator, bool reportsBackupFinished)
{
    m_pages.insert(type, Page { std::move(creator), reportsBackupFinished });
}

void AppRegistry::registerCounter(Category category, Counter counter)
{
    m_counters.insert(category, std::move(counter));
}

AbsMainForm *AppRegistry::createPage(
    int type, AbsTreeItemModel::_ItemNode *owner, _RootDeviceItemNode *deviceRoot, QWidget *parent) const
{
    const auto it = m_pages.constFind(type);
    if (it == m_pages.constEnd() || !it->creator)
        return nullptr;
    return it->creator(type, owner, deviceRoot, parent);
}

_LocalDbStat AppRegistry::count(const QDir &folder, const QList<Category> &notCounted) const
{
    // The archive classes open (and create) their files on counting; one that cannot be read
    // must not keep the others from being counted, nor, when another program holds them all, each
    // cost the user's action a wait of its own.
    const Sqlite3DB::OneLockWait oneWait;
    const auto countOf = [&](Category category) -> qint64 {
        const Counter counter = m_counters.value(category);
        if (!counter)
            return 0;
        if (notCounted.contains(category))
            return _LocalDbStat::uncounted;
        try {
            return counter(folder);
        } catch (const std::exception &e) {
            qWarning() << "AppRegistry::count:" << folder.dirName() << category << g_errorText(e);
            return _LocalDbStat::uncounted;
        }
    };
    _LocalDbStat stat;
    stat.messages = countOf(Messages);
    stat.contacts = countOf(Contacts);
    stat.calendars = countOf(Calendars);
    stat.calls = countOf(Calls);
    stat.notes = countOf(Notes);
    stat.bookmarks = countOf(Bookmarks);
    stat.playlists = countOf(Playlists);
    return stat;
}

QThread *AppRegistry::createArchiveConverter(ProgressForm &form, QObject *parent) const
{
    return m_converter ? m_converter(form, parent) : nullptr;
}
