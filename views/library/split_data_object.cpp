/*
 * Keeps the entries of a drag in the order they were added and answers Qt's format queries from
 * them, turning a stored URI list into URLs when Qt asks for those.
 */
#include "views/library/split_data_object.h"

#include <QUrl>

CSplitDataObject::CSplitDataObject() = default;

CSplitDataObject::~CSplitDataObject() = default;

void CSplitDataObject::AddData(const QString& format, const QByteArray& data) { m_entries.emplace_back(format, data); }

void CSplitDataObject::AddFile(const std::filesystem::path& path)
{
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path.string()));
    AddData("text/uri-list", url.toEncoded() + "\r\n");
}

QStringList CSplitDataObject::formats() const
{
    QStringList list;
    for (const auto& [format, data] : m_entries) {
        // A format added twice is listed once, in the place of its first entry.
        if (!list.contains(format))
            list.push_back(format);
    }
    return list;
}

bool CSplitDataObject::hasFormat(const QString& format) const
{
    for (const auto& entry : m_entries) {
        if (entry.first == format)
            return true;
    }
    return false;
}

QVariant CSplitDataObject::retrieveData(const QString& format, QMetaType type) const
{
    for (const auto& [entryFormat, data] : m_entries) {
        if (entryFormat != format)
            continue;
        // QMimeData::urls() asks for a list of variants, not bytes. Splitting at line feeds and
        // trimming removes the carriage returns and the empty piece after the last line.
        if (format == "text/uri-list" && type.id() == QMetaType::QVariantList) {
            QVariantList urls;
            for (const QByteArray& line : data.split('\n')) {
                const QByteArray trimmed = line.trimmed();
                if (!trimmed.isEmpty())
                    urls.push_back(QUrl::fromEncoded(trimmed));
            }
            return urls;
        }
        return data;
    }
    return {};
}
