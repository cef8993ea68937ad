// The icons of the program's file panes and file dialogs, looked up in the
// desktop's icon theme once per kind of entry (a folder, a drive, each file
// type by its name) and kept until the theme changes; every pane and dialog
// shares them. The file models ask for the icon and the type of every entry
// of a folder each time the folder changes; a folder being recorded into,
// or one above it, can change many times a second, and a theme that lacks
// an icon is searched through all its folders at every asking. Called on
// the UI thread and on the file models' own threads.
#pragma once

#include <QAbstractFileIconProvider>
#include <QIcon>
#include <QString>

#include <functional>
#include <memory>

class CFileIconCache : public QAbstractFileIconProvider {
public:
    // typesShown: false where no type column shows (the folder tree): the
    // type of a file is then not worked out, which may read the file.
    explicit CFileIconCache(bool typesShown = true);
    ~CFileIconCache() override;

    QIcon icon(IconType type) const override;
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;

    // How many times the icon theme has been searched while icons were
    // kept, for the tests.
    static int Lookups();

private:
    struct Store;
    // The icon key stands for: resolve() the first time, kept after.
    QIcon Cached(const QString& key, const std::function<QIcon()>& resolve) const;

    // The name of the file type a file name tells.
    QString TypeOfName(const QString& name) const;

    std::shared_ptr<Store> m_pStore;
    bool m_bTypesShown;
};
