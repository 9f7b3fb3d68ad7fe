/*
 * Builds and deletes bookmark tree nodes, counts the bookmarks under a node and orders siblings.
 */
#include "Bookmark.h"

_Bookmark::_Bookmark(_Bookmark *parent, bool isFolder, const QString &title, const QString &url, int order,
    const QString &srcId, qint64 id)
    : id(id)
    , isFolder(isFolder)
    , title(title)
    , url(url)
    , order(order)
    , srcId(srcId)
    , parent(parent)
{
}

_Bookmark::~_Bookmark()
{
    qDeleteAll(children);
}

int _Bookmark::bookmarkCount() const
{
    int count = 0;
    // Recursive: a folder holding one bookmark and a subfolder with two bookmarks counts 3.
    for (const _Bookmark *child : children)
        count += child->isFolder ? child->bookmarkCount() : 1;
    return count;
}

bool compareBookmarkLess(const _Bookmark *a, const _Bookmark *b)
{
    if (a->order != b->order)
        return a->order < b->order;
    return a->title < b->title;
}
