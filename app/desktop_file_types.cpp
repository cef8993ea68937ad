/*
 * Makes the program the user's default for playlist file types and can hand them back. Taking over
 * writes the desktop entry and icon first, then saves the earlier default of each MIME type in the
 * profile, edits mimeapps.list in memory and writes it once at the end. Restoring puts the saved
 * value back where the program is still the default, then drops it; GetEarlierDesktopHandlers
 * reads the same saved values. A saved empty value means that the type had no default before, so
 * its existence is tested apart from its content.
 */
#include "app/desktop_file_types.h"

#include "app/app_paths.h"
#include "app/dunmere_app.h"
#include "app/profile.h"

#include "win32/atomic_file.h"
#include "win32/registry.h"

#include <QFile>
#include <QMimeDatabase>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

constexpr const char* kDesktopId = "orvane.desktop";
constexpr const char* kDefaultsSection = "Default Applications";
constexpr const char* kAddedSection = "Added Associations";
constexpr const char* kBackUpSection = "DesktopBackUp";
// Below the user's data folder, where the desktop looks for an application's icon.
constexpr const char* kIconFile = "icons/hicolor/scalable/apps/orvane.svg";

struct KnownType {
    const char* extension;
    const char* mimeType;
};
// Compared with a lowered extension, so the entries must be lower case and carry their dot. The
// desktop entry's MimeType line is built from the same table.
constexpr KnownType kKnownTypes[] = {
    {".pls", "audio/x-scpls"},
    {".m3u", "audio/x-mpegurl"},
    {".asx", "audio/x-ms-asx"},
    {".asf", "video/x-ms-asf"},
    {".ram", "application/vnd.rn-realmedia"},
};

std::string lowerCase(std::string text)
{
    // std::tolower expects the value of an unsigned char; a negative char passed straight in would
    // be undefined behaviour.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Creates the folder when needed and replaces the file as a whole, so a
// reader never sees half of it.
bool replaceFile(const std::string& path, const std::string& text)
{
    // An error here is not looked at; the result rests on the save alone.
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    return owin32::saveFileAtomically(path, text, 0644) == 0;
}

std::string readText(const std::string& path)
{
    // A file that cannot be opened gives the same empty text as an empty file, so a missing
    // mimeapps.list starts out as an empty one.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// mimeapps.list kept line by line, so everything the program does not
// change stays as it was.
class MimeAppsList {
public:
    explicit MimeAppsList(const std::string& path) : m_path(path)
    {
        m_original = readText(path);
        std::istringstream in(m_original);
        for (std::string line; std::getline(in, line);)
            m_lines.push_back(line);
    }

    std::optional<std::string> Get(const std::string& section, const std::string& key) const
    {
        auto line = find(section, key);
        if (!line)
            return std::nullopt;
        // find has matched the key together with its '=', so the sign is there; the value is
        // everything after the first one.
        return m_lines[*line].substr(m_lines[*line].find('=') + 1);
    }

    void Set(const std::string& section, const std::string& key, const std::string& value)
    {
        if (auto line = find(section, key)) {
            m_lines[*line] = key + "=" + value;
            return;
        }
        // sectionEnd may add lines and so invalidate iterators; it has to run before begin() is
        // taken.
        size_t at = sectionEnd(section);
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(at), key + "=" + value);
    }

    void Remove(const std::string& section, const std::string& key)
    {
        // The section's header stays, even when this was its last entry.
        if (auto line = find(section, key))
            m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(*line));
    }

    bool Save() const
    {
        std::string text;
        for (const std::string& line : m_lines)
            text += line + "\n";
        // Text equal to what was read counts as saved and leaves the file untouched. Each line
        // gets a line break, so a file whose last line had none is written with one added.
        return text == m_original || replaceFile(m_path, text);
    }

private:
    static bool isHeader(const std::string& line) { return !line.empty() && line.front() == '['; }

    std::optional<size_t> find(const std::string& section, const std::string& key) const
    {
        // A header must match as a whole line, and the key is compared with its '=' so that
        // audio/x does not match audio/x-scpls. Lines before the first header belong to no
        // section.
        bool inside = false;
        for (size_t i = 0; i < m_lines.size(); ++i) {
            const std::string& line = m_lines[i];
            if (isHeader(line))
                inside = line == "[" + section + "]";
            else if (inside && line.compare(0, key.size() + 1, key + "=") == 0)
                return i;
        }
        return std::nullopt;
    }

    // The line after the section's last entry; the section is added at the end when missing.
    size_t sectionEnd(const std::string& section)
    {
        const std::string header = "[" + section + "]";
        auto start = std::find(m_lines.begin(), m_lines.end(), header);
        if (start == m_lines.end()) {
            if (!m_lines.empty() && !m_lines.back().empty())
                m_lines.push_back("");
            m_lines.push_back(header);
            return m_lines.size();
        }
        // end follows the last line that is not empty. With [A], x=1, an empty line and [B] at 0
        // to 3 it becomes 2, so a new entry lands under x=1 and the empty line still parts the
        // sections.
        size_t at = static_cast<size_t>(start - m_lines.begin()) + 1;
        size_t end = at;
        for (; at < m_lines.size() && !isHeader(m_lines[at]); ++at)
            if (!m_lines[at].empty())
                end = at + 1;
        return end;
    }

    std::string m_path;
    std::string m_original;
    std::vector<std::string> m_lines;
};

std::string mimeAppsPath() { return GetXdgConfigHome() + "/mimeapps.list"; }

std::string desktopEntryPath() { return GetXdgDataHome() + "/applications/" + kDesktopId; }

std::vector<std::string> splitList(const std::string& list)
{
    // Empty pieces are dropped, so a;b; and a;b both give two items and an empty text gives none.
    std::vector<std::string> items;
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, ';');)
        if (!item.empty())
            items.push_back(item);
    return items;
}

std::string joinList(const std::vector<std::string>& items)
{
    std::string list;
    for (const std::string& item : items)
        list += item + ";";
    return list;
}

// The characters the desktop entry format reserves: an argument that holds
// one is quoted.
constexpr const char* kReservedInExec = " \t\n\"'\\><~|&;$*?#()`";

// The string escapes of a key file value (\s \n \t \r \\); a blank is
// escaped only at the start, where a reader would cut it.
std::string keyFileValue(const std::string& text)
{
    std::string value;
    for (size_t i = 0; i < text.size(); ++i) {
        switch (const char c = text[i]) {
        case '\\': value += "\\\\"; break;
        case '\n': value += "\\n"; break;
        case '\t': value += "\\t"; break;
        case '\r': value += "\\r"; break;
        case ' ': value += i == 0 ? "\\s" : " "; break;
        default: value += c;
        }
    }
    return value;
}

// One argument of the Exec key as every opener reads it: plain when it
// holds no reserved character (the generic xdg-open takes the first word
// as the program and knows no quotes), else in double quotes with \" \` \$
// and \\ inside; '%' doubled either way, then the value escapes.
std::string execArgument(const std::string& argument)
{
    std::string quoted;
    // An empty argument needs quotes too, or it would vanish between the blanks.
    const bool needsQuotes = argument.empty() || argument.find_first_of(kReservedInExec) != std::string::npos;
    if (needsQuotes)
        quoted += '"';
    for (char c : argument) {
        if (needsQuotes && (c == '"' || c == '`' || c == '$' || c == '\\'))
            quoted += '\\';
        quoted += c;
        if (c == '%')
            quoted += '%';
    }
    if (needsQuotes)
        quoted += '"';
    // The value escapes go on last because a reader takes them off first: a$b is quoted as "a\$b"
    // and stored as "a\\$b".
    return keyFileValue(quoted);
}

// The program's icon where the desktop entry points, written from the
// program's own resources; "" when it cannot be written.
std::string ensureIcon()
{
    InitShellResources();
    QFile resource(QStringLiteral(":/orvane/orvane.svg"));
    // An empty result makes BuildDesktopEntry leave out the Icon line; the entry is still written.
    if (!resource.open(QIODevice::ReadOnly))
        return {};
    const QByteArray icon = resource.readAll();
    const std::string path = GetXdgDataHome() + "/" + kIconFile;
    if (readText(path) != icon.toStdString() && !replaceFile(path, icon.toStdString()))
        return {};
    return path;
}

bool ensureDesktopEntry()
{
    const std::string path = desktopEntryPath();
    // The text is built afresh on each call and compared, so a program file at a new path changes
    // the Exec line and the entry is rewritten.
    const std::string entry = BuildDesktopEntry(GetProgramFile(), ensureIcon());
    if (readText(path) == entry)
        return true;
    return replaceFile(path, entry);
}

bool hasBackUp(const std::string& mimeType)
{
    HKEY key = nullptr;
    const std::string path = std::string(Profile::kProfileKey) + "\\" + kBackUpSection;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    // Without a data buffer this asks just whether the value exists. GetProfileString with its ""
    // default could not tell a missing value from a saved empty one.
    bool found = RegQueryValueEx(key, mimeType.c_str(), nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return found;
}

void dropBackUp(const std::string& mimeType)
{
    HKEY key = nullptr;
    const std::string path = std::string(Profile::kProfileKey) + "\\" + kBackUpSection;
    // A key that cannot be opened ends the call quietly; the caller is not told.
    if (RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValue(key, mimeType.c_str());
    RegCloseKey(key);
}

}  // namespace

bool IsPlaylistFileType(const std::string& extension)
{
    // Just the argument is lowered, so an entry of kPlaylistFileTypes with a capital letter would
    // match nothing.
    const std::string lower = lowerCase(extension);
    for (const char* type : kPlaylistFileTypes)
        if (lower == type)
            return true;
    return false;
}

std::vector<std::string> GetFileTypeMimeTypes(const std::string& extension)
{
    std::vector<std::string> types;
    const std::string lower = lowerCase(extension);
    for (const KnownType& known : kKnownTypes)
        if (lower == known.extension)
            types.push_back(known.mimeType);
    // An extension outside the table ends here, before the database is asked.
    if (types.empty())
        return types;
    QMimeDatabase database;
    // Matching by extension needs no file on disk, just a made-up name such as file.pls. When the
    // database has another name for the type, both are returned, the table's first.
    const QMimeType given =
        database.mimeTypeForFile(QString::fromStdString("file" + lower), QMimeDatabase::MatchExtension);
    const std::string name = given.name().toStdString();
    // The default type is the database's answer for a name it does not know, so it is not added.
    if (given.isValid() && !given.isDefault() && std::find(types.begin(), types.end(), name) == types.end())
        types.push_back(name);
    return types;
}

std::string BuildDesktopEntry(const std::string& programFile, const std::string& iconFile)
{
    std::string mimeTypes;
    // Different extensions may yield the same type, which is then listed once.
    for (const KnownType& known : kKnownTypes)
        for (const std::string& type : GetFileTypeMimeTypes(known.extension))
            if (mimeTypes.find(type + ";") == std::string::npos)
                mimeTypes += type + ";";
    // The %f stands outside execArgument, whose doubling of '%' would turn the field code into
    // plain text. The icon path gets the value escapes alone, since it is no command line.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Orvane\n"
           "GenericName=Internet Radio Recorder\n"
           "Comment=Play and record Internet radio stations\n"
           "Exec=" +
        execArgument(programFile) + " %f\n" + (iconFile.empty() ? "" : "Icon=" + keyFileValue(iconFile) + "\n") +
        "Terminal=false\n"
        "Categories=AudioVideo;Audio;Player;Recorder;\n"
        "MimeType=" +
        mimeTypes + "\n";
}

bool TakeOverDesktopFileType(const std::string& extension)
{
    // The desktop entry has to exist before mimeapps.list names it; when it cannot be written, the
    // list is left as it is.
    if (!IsPlaylistFileType(extension) || !ensureDesktopEntry())
        return false;
    MimeAppsList list(mimeAppsPath());
    for (const std::string& type : GetFileTypeMimeTypes(extension)) {
        const std::string earlier = list.Get(kDefaultsSection, type).value_or("");
        // The first takeover saves the earlier default, even an empty one, and later ones keep it.
        // If vlc.desktop; was saved, the next call finds orvane.desktop; as the default and a
        // backup present, and saves nothing. A default that is already the program alone is not
        // saved, as it names nothing to give back.
        if (!hasBackUp(type) && splitList(earlier) != std::vector<std::string>{kDesktopId})
            WriteProfileString(Profile::kProfileKey, kBackUpSection, type, earlier);
        // This replaces the type's whole list of defaults, so it must follow the saving above.
        list.Set(kDefaultsSection, type, std::string(kDesktopId) + ";");
        std::vector<std::string> added = splitList(list.Get(kAddedSection, type).value_or(""));
        // An id already in the list keeps its place; a new one goes in front of the other added
        // applications.
        if (std::find(added.begin(), added.end(), kDesktopId) == added.end()) {
            added.insert(added.begin(), kDesktopId);
            list.Set(kAddedSection, type, joinList(added));
        }
    }
    return list.Save();
}

std::vector<std::string> GetEarlierDesktopHandlers(const std::string& extension)
{
    std::vector<std::string> handlers;
    if (!IsPlaylistFileType(extension))
        return handlers;
    // A saved list may name the program beside others, and several types may share a handler,
    // hence the two tests. The result keeps the order of the types, then that of each list.
    for (const std::string& type : GetFileTypeMimeTypes(extension))
        for (const std::string& id : splitList(GetProfileString(Profile::kProfileKey, kBackUpSection, type, "")))
            if (id != kDesktopId && std::find(handlers.begin(), handlers.end(), id) == handlers.end())
                handlers.push_back(id);
    return handlers;
}

bool RestoreDesktopFileType(const std::string& extension)
{
    if (!IsPlaylistFileType(extension))
        return false;
    MimeAppsList list(mimeAppsPath());
    for (const std::string& type : GetFileTypeMimeTypes(extension)) {
        // Empty both when nothing was saved and when the type had no default; in either case the
        // program's own default is removed below.
        const std::string earlier = GetProfileString(Profile::kProfileKey, kBackUpSection, type, "");
        // Only a default that is still the program's own is given back; one
        // the user chose since stays.
        if (splitList(list.Get(kDefaultsSection, type).value_or("")) == std::vector<std::string>{kDesktopId}) {
            if (earlier.empty())
                list.Remove(kDefaultsSection, type);
            else
                list.Set(kDefaultsSection, type, earlier);
        }
        std::vector<std::string> added = splitList(list.Get(kAddedSection, type).value_or(""));
        // The program leaves this list even when the user has chosen another default since. A list
        // that ends up empty loses its key, so no key without a value is left behind.
        std::erase(added, std::string(kDesktopId));
        if (added.empty())
            list.Remove(kAddedSection, type);
        else
            list.Set(kAddedSection, type, joinList(added));
        // With the saved value gone, a later takeover can record the default it finds then.
        dropBackUp(type);
    }
    return list.Save();
}
