// The program as handler of the playlist file types (.m3u, .pls, .ram, .asx,
// .asf): takes over one shell verb of a type in HKEY_CLASSES_ROOT, keeping
// the command it replaced so it can give it back, and mirrors the outcome to
// the desktop (desktop_file_types.h). Used by the options load, the File Types
// page, the command-line check and the unregister switch; UI thread.
#pragma once

#include "win32/types.h"

#include <QIcon>

#include <string>

class CRegistryWorkFlow {
public:
    CRegistryWorkFlow();
    virtual ~CRegistryWorkFlow();

    // TRUE when TakeOverVerb answered 0.
    BOOL Register(const std::string& extension, const std::string& verb);
    // 0 or the registry error code. Only the five playlist types are ever
    // touched: any other extension answers ERROR_INVALID_PARAMETER.
    LONG TakeOverVerb();
    LONG CreateWorkFileType(const std::string& extension);
    // 0; -1 when there is nothing to give back; else the registry error code.
    // A type the program created itself is removed again.
    LONG Restore();
    std::string GetPreviousCommand() const { return m_strPreviousCommand; }

private:
    std::string m_strExtension;
    std::string m_strPreviousCommand;
    std::string m_strVerbKeyPath;
    std::string m_strVerb;
};

// TRUE and the command of the type's verb when the extension, its ProgID and
// the verb's command exist.
BOOL GetFileTypeCommand(std::string& command, const std::string& extension, const std::string& verb);
// The small icon named by the type's DefaultIcon ("path,index"), or a null icon.
QIcon GetFileTypeIcon(const std::string& extension);

// The command text the program writes: the program file and "%1", each quoted.
std::string GetProgramCommandText();
// "Orvane.1.WorkFile", the ProgID of the types the program creates.
std::string GetWorkFileProgId();
// TRUE when the extension names the type the program created.
BOOL IsWorkFileType(const std::string& extension);
// TRUE when the type's verb holds a command saved by an earlier takeover.
BOOL HasBackUpCommand(const std::string& extension, const std::string& verb);
