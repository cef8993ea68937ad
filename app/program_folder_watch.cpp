/*
 * Caches whether two files are present in one folder: the constructor checks once, and each
 * directoryChanged signal from the watcher runs the same check again.
 */
#include "app/program_folder_watch.h"

#include <QFileInfo>

CProgramFolderWatch::CProgramFolderWatch(const QString& folder, const QString& helpName, const QString& convertorName,
                                         QObject* parent)
    : QObject(parent), m_strHelpFile(folder + '/' + helpName), m_strConvertor(folder + '/' + convertorName)
{
    if (QFileInfo(folder).isDir())
        m_watch.addPath(folder);
    connect(&m_watch, &QFileSystemWatcher::directoryChanged, this, &CProgramFolderWatch::Check);
    Check();
}

void CProgramFolderWatch::Check()
{
    ++m_nChecks;
    m_bHelpFile = QFileInfo::exists(m_strHelpFile);
    // A converter without execute permission counts as absent.
    m_bConvertor = QFileInfo(m_strConvertor).isExecutable();
}
