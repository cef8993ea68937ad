#include "app/registry_work_flow.h"

#include "app/app_paths.h"
#include "app/desktop_file_types.h"

#include "win32/registry.h"

#include <QFileInfo>
#include <QImageReader>
#include <QGuiApplication>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr const char* kProductWord = "Orvane";
constexpr DWORD kProgIdBufferBytes = 260;
constexpr DWORD kCommandBufferBytes = 2600;

using RegKey = owin32::ScopedRegKey;

std::string productName(const char* suffix)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s%s%d%s", kProductWord, ".", 1, suffix);
    return name;
}

std::string backUpKeyName() { return productName(".BackUp"); }

// Reads a key's default value into a buffer of bufferBytes, as the Windows
// code did; a longer value is an error.
LONG readDefault(HKEY key, DWORD bufferBytes, std::string& value)
{
    std::vector<BYTE> buffer(bufferBytes, 0);
    DWORD type = 0, size = bufferBytes;
    LONG status = RegQueryValueEx(key, nullptr, nullptr, &type, buffer.data(), &size);
    if (status != ERROR_SUCCESS)
        return status;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_UNSUPPORTED_TYPE;
    const char* text = reinterpret_cast<const char*>(buffer.data());
    size_t length = 0;
    while (length < size && text[length])
        ++length;
    value.assign(text, length);
    return ERROR_SUCCESS;
}

LONG setDefault(HKEY key, const char* subKey, const std::string& value)
{
    RegKey target;
    LONG status =
        RegCreateKeyEx(key, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, target.out(), nullptr);
    if (status != ERROR_SUCCESS)
        return status;
    return RegSetValueEx(target.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>(value.size() + 1));
}

LONG readProgId(const std::string& extension, std::string& progId)
{
    RegKey extKey;
    LONG status = RegOpenKeyEx(HKEY_CLASSES_ROOT, extension.c_str(), 0, KEY_READ, extKey.out());
    if (status != ERROR_SUCCESS)
        return status;
    return readDefault(extKey.get(), kProgIdBufferBytes, progId);
}

std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string verbCommandPath(const std::string& progId, const std::string& verb)
{
    return progId + "\\Shell\\" + verb + "\\command";
}

}  // namespace

BOOL IsWorkFileType(const std::string& extension)
{
    std::string progId;
    return readProgId(extension, progId) == ERROR_SUCCESS && lowerCase(progId) == lowerCase(GetWorkFileProgId());
}

std::string GetProgramCommandText() { return "\"" + GetProgramFile() + "\" \"%1\""; }

std::string GetWorkFileProgId() { return productName(".WorkFile"); }

BOOL HasBackUpCommand(const std::string& extension, const std::string& verb)
{
    std::string progId;
    if (readProgId(extension, progId) != ERROR_SUCCESS)
        return FALSE;
    RegKey backUp;
    const std::string path = verbCommandPath(progId, verb) + "\\" + backUpKeyName();
    return RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, backUp.out()) == ERROR_SUCCESS;
}

CRegistryWorkFlow::CRegistryWorkFlow() = default;

CRegistryWorkFlow::~CRegistryWorkFlow() = default;

BOOL CRegistryWorkFlow::Register(const std::string& extension, const std::string& verb)
{
    m_strExtension = extension;
    m_strVerb = verb;
    if (TakeOverVerb() != ERROR_SUCCESS)
        return FALSE;
    TakeOverDesktopFileType(m_strExtension);
    return TRUE;
}

LONG CRegistryWorkFlow::TakeOverVerb()
{
    // The extension may come from a command line: it must not choose which
    // keys get created.
    if (!IsPlaylistFileType(m_strExtension))
        return ERROR_INVALID_PARAMETER;

    RegKey extKey;
    LONG status = RegOpenKeyEx(HKEY_CLASSES_ROOT, m_strExtension.c_str(), 0, KEY_READ, extKey.out());
    if (status == ERROR_FILE_NOT_FOUND)
        return CreateWorkFileType(m_strExtension);
    if (status != ERROR_SUCCESS)
        return status;
    std::string progId;
    if ((status = readDefault(extKey.get(), kProgIdBufferBytes, progId)) != ERROR_SUCCESS)
        return status;

    RegKey commandKey;
    const std::string commandPath = verbCommandPath(progId, m_strVerb);
    status = RegOpenKeyEx(HKEY_CLASSES_ROOT, commandPath.c_str(), 0, KEY_READ | KEY_WRITE, commandKey.out());
    if (status != ERROR_SUCCESS)
        return status;
    std::string current;
    if ((status = readDefault(commandKey.get(), kCommandBufferBytes, current)) != ERROR_SUCCESS)
        return status;

    // The program's own command is never remembered as the one to give back:
    // handing a file to it would start the program on itself again.
    const std::string own = GetProgramCommandText();
    std::string previous;
    RegKey backUp;
    status = RegOpenKeyEx(commandKey.get(), backUpKeyName().c_str(), 0, KEY_READ, backUp.out());
    if (status == ERROR_SUCCESS) {
        if ((status = readDefault(backUp.get(), kCommandBufferBytes, previous)) != ERROR_SUCCESS)
            return status;
    } else if (status == ERROR_FILE_NOT_FOUND) {
        if (current != own) {
            if ((status = setDefault(commandKey.get(), backUpKeyName().c_str(), current)) != ERROR_SUCCESS)
                return status;
            previous = current;
        }
    } else {
        return status;
    }
    m_strPreviousCommand = previous == own ? std::string() : previous;

    m_strVerbKeyPath = progId + "\\Shell\\" + m_strVerb;
    RegKey verbKey;
    status = RegOpenKeyEx(HKEY_CLASSES_ROOT, m_strVerbKeyPath.c_str(), 0, KEY_READ | KEY_WRITE, verbKey.out());
    if (status != ERROR_SUCCESS)
        return status;
    return setDefault(verbKey.get(), "command", own);
}

LONG CRegistryWorkFlow::CreateWorkFileType(const std::string& extension)
{
    if (!IsPlaylistFileType(extension))
        return ERROR_INVALID_PARAMETER;
    const std::string progId = GetWorkFileProgId();
    const std::string programFile = GetProgramFile();
    const std::pair<std::string, std::string> keys[] = {
        {extension, progId},
        {progId, ""},
        {progId + "\\DefaultIcon", programFile + ",0"},
        {progId + "\\Shell", ""},
        {progId + "\\Shell\\Open", ""},
        {progId + "\\Shell\\Open\\command", GetProgramCommandText()},
    };
    for (const auto& [path, value] : keys) {
        LONG status = setDefault(HKEY_CLASSES_ROOT, path.c_str(), value);
        if (status != ERROR_SUCCESS)
            return status;
    }
    return ERROR_SUCCESS;
}

LONG CRegistryWorkFlow::Restore()
{
    if (m_strExtension.empty())
        return -1;
    // A type that did not exist before the program made it is given back by
    // removing it; the shared ProgID goes with the last type that uses it.
    if (IsPlaylistFileType(m_strExtension) && IsWorkFileType(m_strExtension)) {
        LONG status = RegDeleteTree(HKEY_CLASSES_ROOT, m_strExtension.c_str());
        if (status != ERROR_SUCCESS)
            return status;
        bool stillUsed = false;
        for (const char* type : kPlaylistFileTypes)
            stillUsed = stillUsed || IsWorkFileType(type);
        if (!stillUsed)
            RegDeleteTree(HKEY_CLASSES_ROOT, GetWorkFileProgId().c_str());
        RestoreDesktopFileType(m_strExtension);
        return ERROR_SUCCESS;
    }
    if (m_strPreviousCommand.empty() || m_strVerbKeyPath.empty())
        return -1;
    RegKey verbKey;
    LONG status = RegOpenKeyEx(HKEY_CLASSES_ROOT, m_strVerbKeyPath.c_str(), 0, KEY_READ | KEY_WRITE, verbKey.out());
    if (status != ERROR_SUCCESS)
        return status;
    status = setDefault(verbKey.get(), "command", m_strPreviousCommand);
    if (status == ERROR_SUCCESS)
        RestoreDesktopFileType(m_strExtension);
    return status;
}

BOOL GetFileTypeCommand(std::string& command, const std::string& extension, const std::string& verb)
{
    std::string progId;
    if (readProgId(extension, progId) != ERROR_SUCCESS)
        return FALSE;
    RegKey commandKey;
    const std::string path = verbCommandPath(progId, verb);
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, commandKey.out()) != ERROR_SUCCESS)
        return FALSE;
    std::string value;
    if (readDefault(commandKey.get(), kCommandBufferBytes, value) != ERROR_SUCCESS)
        return FALSE;
    command = value;
    return TRUE;
}

QIcon GetFileTypeIcon(const std::string& extension)
{
    std::string progId, location;
    if (readProgId(extension, progId) != ERROR_SUCCESS)
        return {};
    RegKey iconKey;
    const std::string path = progId + "\\DefaultIcon";
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, iconKey.out()) != ERROR_SUCCESS ||
        readDefault(iconKey.get(), kCommandBufferBytes, location) != ERROR_SUCCESS)
        return {};
    const size_t comma = location.rfind(',');
    if (comma == std::string::npos)
        return {};
    std::string file = location.substr(0, comma);
    if (file.size() >= 2 && file.front() == '"' && file.back() == '"')
        file = file.substr(1, file.size() - 2);
    const long index = std::strtol(location.c_str() + comma + 1, nullptr, 10);

    // The program's own file stands for the program's icon; any other file
    // gives an icon only when it is an image (index 0).
    if (file == GetProgramFile())
        return QGuiApplication::windowIcon();
    const QString name = QString::fromStdString(file);
    if (index != 0 || !QFileInfo(name).isFile() || QImageReader::imageFormat(name).isEmpty())
        return {};
    return QIcon(name);
}
