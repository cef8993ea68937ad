#include "app/desktop_entry.h"

#include "app/app_paths.h"

#include <QProcess>
#include <QStringList>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::vector<std::string> dataFolders()
{
    std::vector<std::string> folders{GetXdgDataHome()};
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::istringstream list(dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
    for (std::string folder; std::getline(list, folder, ':');)
        if (!folder.empty() && folder.front() == '/')
            folders.push_back(folder);
    return folders;
}

// The desktop id names a file below applications/; each '-' may stand for a
// sub-folder ("kde4-foo.desktop" may be "kde4/foo.desktop").
std::vector<std::string> candidateFiles(const std::string& desktopId)
{
    std::vector<std::string> names{desktopId};
    std::string name = desktopId;
    for (size_t dash = name.find('-'); dash != std::string::npos; dash = name.find('-', dash + 1)) {
        name[dash] = '/';
        names.push_back(name);
    }
    return names;
}

// The value escapes of the desktop entry format.
std::string unescapeValue(const std::string& value)
{
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's': text += ' '; break;
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        default: text += value[i]; break;
        }
    }
    return text;
}

bool readEntry(const std::string& path, DesktopEntry& entry)
{
    std::ifstream in(path);
    if (!in)
        return false;
    bool inMain = false;
    DesktopEntry read;
    read.path = path;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            inMain = line == "[Desktop Entry]";
            continue;
        }
        const size_t equals = line.find('=');
        if (!inMain || equals == std::string::npos)
            continue;
        std::string key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        size_t start = equals + 1;
        while (start < line.size() && line[start] == ' ')
            ++start;
        const std::string value = unescapeValue(line.substr(start));
        if (key == "Exec")
            read.exec = value;
        else if (key == "Name")
            read.name = value;
        else if (key == "Icon")
            read.icon = value;
    }
    if (read.exec.empty())
        return false;
    entry = read;
    return true;
}

// Splits an Exec line: blanks separate arguments; inside double quotes a
// backslash takes the next '"', '`', '$' or '\' literally.
std::vector<std::string> splitExec(const std::string& exec)
{
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false, quoted = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size() && std::string("\"`$\\").find(exec[i + 1]) != std::string::npos) {
                current += exec[++i];
            } else {
                current += c;
            }
        } else if (c == '"') {
            quoted = true;
            inArgument = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inArgument)
                arguments.push_back(current);
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument)
        arguments.push_back(current);
    return arguments;
}

}  // namespace

bool FindDesktopEntry(const std::string& desktopId, DesktopEntry& entry)
{
    if (desktopId.empty() || desktopId.find("..") != std::string::npos || desktopId.front() == '/')
        return false;
    for (const std::string& folder : dataFolders())
        for (const std::string& name : candidateFiles(desktopId))
            if (readEntry(folder + "/applications/" + name, entry))
                return true;
    return false;
}

std::vector<std::string> BuildDesktopEntryArguments(const DesktopEntry& entry, const std::string& file)
{
    std::vector<std::string> arguments;
    bool fileGiven = false;
    for (const std::string& argument : splitExec(entry.exec)) {
        if (argument == "%F" || argument == "%U" || argument == "%f" || argument == "%u") {
            arguments.push_back(file);
            fileGiven = true;
            continue;
        }
        if (argument == "%i") {
            if (!entry.icon.empty()) {
                arguments.push_back("--icon");
                arguments.push_back(entry.icon);
            }
            continue;
        }
        std::string expanded;
        for (size_t i = 0; i < argument.size(); ++i) {
            if (argument[i] != '%' || i + 1 == argument.size()) {
                expanded += argument[i];
                continue;
            }
            switch (argument[++i]) {
            case '%': expanded += '%'; break;
            case 'f':
            case 'F':
            case 'u':
            case 'U':
                expanded += file;
                fileGiven = true;
                break;
            case 'c': expanded += entry.name; break;
            case 'k': expanded += entry.path; break;
            default: break;  // deprecated or unknown: dropped
            }
        }
        // The program itself never comes from a field code.
        if (!expanded.empty() || arguments.empty())
            arguments.push_back(expanded);
    }
    if (arguments.empty() || arguments.front().empty() || arguments.front() == file)
        return {};
    if (!fileGiven)
        arguments.push_back(file);
    return arguments;
}

bool StartDesktopEntry(const DesktopEntry& entry, const std::string& file)
{
    const std::vector<std::string> arguments = BuildDesktopEntryArguments(entry, file);
    if (arguments.empty())
        return false;
    QStringList rest;
    for (size_t i = 1; i < arguments.size(); ++i)
        rest << QString::fromStdString(arguments[i]);
    return QProcess::startDetached(QString::fromStdString(arguments.front()), rest);
}
