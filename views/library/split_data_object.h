// The data of a drag out of the stream editor: an ordered list of (format,
// bytes) entries that the host fills before the drag and that drop targets
// read. The file list is offered as "text/uri-list", which file managers
// take. It goes with the drag that owns it. UI thread only.
#pragma once

#include <QByteArray>
#include <QMimeData>
#include <QString>

#include <filesystem>
#include <utility>
#include <vector>

class CSplitDataObject : public QMimeData {
    Q_OBJECT
public:
    CSplitDataObject();
    ~CSplitDataObject() override;

    // Appends an entry; the first entry of a format is the one served.
    void AddData(const QString& format, const QByteArray& data);
    // The file list of one file.
    void AddFile(const std::filesystem::path& path);

    QStringList formats() const override;
    bool hasFormat(const QString& format) const override;

protected:
    QVariant retrieveData(const QString& format, QMetaType type) const override;

private:
    std::vector<std::pair<QString, QByteArray>> m_entries;
};
