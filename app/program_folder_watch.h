// Whether the manual and the converter lie beside the program, for the
// enabled state of their commands. Looked at once, and again only when the
// program's folder changes (a file added, removed, renamed or made
// executable), not at every idle moment. UI thread only.
#pragma once

#include "win32/types.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

class CProgramFolderWatch : public QObject {
    Q_OBJECT
public:
    // folder: the program's folder; helpName, convertorName: file names in it.
    CProgramFolderWatch(const QString& folder, const QString& helpName, const QString& convertorName,
                        QObject* parent = nullptr);

    BOOL HasHelpFile() const { return m_bHelpFile; }
    BOOL HasConvertor() const { return m_bConvertor; }
    // How many times the folder has been looked at, for the tests.
    int Checks() const { return m_nChecks; }

private:
    void Check();

    QString m_strHelpFile;
    QString m_strConvertor;
    QFileSystemWatcher m_watch;
    BOOL m_bHelpFile = FALSE;
    BOOL m_bConvertor = FALSE;
    int m_nChecks = 0;
};
