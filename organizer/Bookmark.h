#pragma once

#include <QList>
#include <QString>

// One folder or bookmark of a tree. A node owns its children and deletes them with itself; it is
// not put into its parent's list by its constructor, and a tree goes by deleting its top nodes.
class _Bookmark {
public:
    _Bookmark(_Bookmark *parent, bool isFolder, const QString &title, const QString &url, int order,
        const QString &srcId, qint64 id);
    ~_Bookmark();
    _Bookmark(const _Bookmark &) = delete;
    _Bookmark &operator=(const _Bookmark &) = delete;

    // Bookmarks (not folders) below the node at any depth; the node itself is not counted.
    int bookmarkCount() const;

    qint64 id;
    bool isFolder;
    QString title;
    QString url;
    int order;
    QString srcId;
    _Bookmark *parent;
    QList<_Bookmark *> children;
};

// Siblings by order, then by title in code-unit order (case counts).
bool compareBookmarkLess(const _Bookmark *a, const _Bookmark *b);

// Every source of bookmarks: the archives and the backup reader. The caller owns the top nodes.
class IBookmarkDb {
public:
    virtual ~IBookmarkDb() = default;
    virtual QList<_Bookmark *> bookmarks() = 0;
};
