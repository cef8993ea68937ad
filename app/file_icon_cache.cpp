#include "app/file_icon_cache.h"

#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QMimeType>

#include <atomic>
#include <mutex>

namespace {

constexpr const char* kFolderType = "inode/directory";
constexpr const char* kDriveKey = "drive";
constexpr const char* kIconTypeKey = "icon type %1";
// Names whose type is kept; past this the list starts again (a folder of
// temporary files brings new names all the time).
constexpr qsizetype kMaxNames = 4096;

std::atomic<int> g_nLookups{0};

}  // namespace

// What every cache shares, while one lives.
struct CFileIconCache::Store {
    std::mutex mutex;
    QString theme;  // the theme the icons come from
    QHash<QString, QIcon> icons;
    // A file's type by its name: telling it runs the name through every
    // pattern of the type database.
    QHash<QString, QString> typeOfName;

    static std::shared_ptr<Store> Shared()
    {
        static std::mutex sharing;
        static std::weak_ptr<Store> shared;
        std::lock_guard lock(sharing);
        std::shared_ptr<Store> store = shared.lock();
        if (!store) {
            store = std::make_shared<Store>();
            shared = store;
        }
        return store;
    }
};

CFileIconCache::CFileIconCache(bool typesShown) : m_pStore(Store::Shared()), m_bTypesShown(typesShown) {}

CFileIconCache::~CFileIconCache() = default;

int CFileIconCache::Lookups() { return g_nLookups; }

QIcon CFileIconCache::Cached(const QString& key, const std::function<QIcon()>& resolve) const
{
    std::lock_guard lock(m_pStore->mutex);
    // Icons of another theme are looked up again.
    const QString theme = QIcon::themeName();
    if (theme != m_pStore->theme) {
        m_pStore->icons.clear();
        m_pStore->theme = theme;
    }
    const auto found = m_pStore->icons.constFind(key);
    if (found != m_pStore->icons.constEnd())
        return found.value();
    ++g_nLookups;
    const QIcon icon = resolve();
    m_pStore->icons.insert(key, icon);
    return icon;
}

QIcon CFileIconCache::icon(IconType type) const
{
    return Cached(QString::fromUtf8(kIconTypeKey).arg(static_cast<int>(type)),
                  [&] { return QAbstractFileIconProvider::icon(type); });
}

QIcon CFileIconCache::icon(const QFileInfo& info) const
{
    if (info.isRoot())
        return Cached(QString::fromUtf8(kDriveKey), [&] { return QAbstractFileIconProvider::icon(info); });
    const bool isDir = info.isDir();
    const QString typeName = isDir ? QString::fromUtf8(kFolderType) : TypeOfName(info.fileName());
    return Cached(typeName, [&] {
        const QMimeType mimeType = QMimeDatabase().mimeTypeForName(typeName);
        QIcon icon = QIcon::fromTheme(mimeType.iconName());
        if (icon.isNull())
            icon = QIcon::fromTheme(mimeType.genericIconName());
        if (icon.isNull())
            icon = QAbstractFileIconProvider::icon(isDir ? Folder : File);
        return icon;
    });
}

QString CFileIconCache::TypeOfName(const QString& name) const
{
    std::lock_guard lock(m_pStore->mutex);
    QHash<QString, QString>& known = m_pStore->typeOfName;
    if (const auto found = known.constFind(name); found != known.constEnd())
        return found.value();
    if (known.size() >= kMaxNames)
        known.clear();
    // By the name alone: the file is not read, and a track still empty
    // while it is recorded gets the icon of its kind.
    const QString typeName = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension).name();
    known.insert(name, typeName);
    return typeName;
}

QString CFileIconCache::type(const QFileInfo& info) const
{
    if (!m_bTypesShown && info.isFile())
        return {};
    return QAbstractFileIconProvider::type(info);
}
