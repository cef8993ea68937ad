/*
 * Keeps each work item as a small text file of key=value lines and tells the activator after each
 * change. Save checks the item, writes its file and only then arms it; Delete removes the file
 * before it disarms. Activate reads a file back through ParseWorkItem, which must stay the mirror
 * of FormatWorkItem. ArmAll goes through the names in the folder, loads what can be read and hands
 * it to the activator in one call. The folder is the only record, since the store keeps no items
 * in memory.
 */
#include "tasksched/task_store.h"

#include "tasksched/fire_time.h"

#include "make_folders.h"

#include "win32/atomic_file.h"
#include "win32/debug.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tasksched {

namespace {

constexpr const char* kSuffix = ".task";
constexpr const char* kMagic = "OrvaneWorkItem=1";
// With the five bytes of the suffix a file name has at most 205 bytes, below the 255 that common
// Linux file systems allow.
constexpr size_t kMaxNameBytes = 200;

// A value has to stay on one line, because a line feed ends the entry. The backslash is escaped
// too, so that a typed backslash followed by n is not read back as a line feed.
std::string escapeValue(const std::string& value)
{
    std::string out;
    for (char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// The reverse of escapeValue. On false, out holds the part decoded so far, so callers must not use
// it.
bool unescapeValue(const std::string& value, std::string* out)
{
    out->clear();
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            *out += value[i];
            continue;
        }
        // A backslash at the very end has nothing to escape, which escapeValue never writes.
        if (++i == value.size())
            return false;
        switch (value[i]) {
        case '\\': *out += '\\'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        default: return false;
        }
    }
    return true;
}

template <class Number>
bool parseNumber(const std::string& text, Number* value)
{
    const char* end = text.data() + text.size();
    // from_chars skips no blanks and reports overflow, and ptr must reach the end of the text. For
    // a WORD, "70000", "12x" and " 5" all fail.
    auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// "YYYY-MM-DD" or "HH:MM" into WORDs.
bool parseFields(const std::string& text, char separator, std::initializer_list<WORD*> fields)
{
    size_t start = 0;
    size_t index = 0;
    for (WORD* field : fields) {
        size_t stop = text.find(separator, start);
        // The last field runs to the end of the text, so surplus parts make its number fail:
        // "2024-05-06-07" leaves "06-07" for the day.
        if (++index == fields.size())
            stop = text.size();
        if (stop == std::string::npos || !parseNumber(text.substr(start, stop - start), field))
            return false;
        start = stop + 1;
    }
    return true;
}

std::string twoDigits(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

bool readWholeFile(const std::string& path, std::string* text, int* error)
{
    // O_NOFOLLOW makes the open fail when the item file itself is a symbolic link.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    text->clear();
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        text->append(buffer, static_cast<size_t>(got));
    *error = got < 0 ? errno : 0;
    close(fd);
    // Zero is the end of the file. After a read error the text may be incomplete, and error holds
    // the cause.
    return got == 0;
}

HRESULT hrFromErrno(int error)
{
    switch (error) {
    // This gives Activate and Delete their promised result for an item that does not exist.
    case ENOENT: return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case EACCES:
    case EPERM: return E_ACCESSDENIED;
    case ENOSPC: return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    default: return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    }
}

}  // namespace

// Each line ends with a line feed, the last one too; ParseWorkItem relies on that to notice a file
// cut short. A key written here needs its counterpart there.
std::string FormatWorkItem(const TASK_WORK_ITEM& item)
{
    std::string text = std::string(kMagic) + "\n";
    auto line = [&](const char* key, const std::string& value) { text += std::string(key) + "=" + value + "\n"; };
    line("Application", escapeValue(item.application));
    line("Parameters", escapeValue(item.parameters));
    line("WorkingDirectory", escapeValue(item.workingDirectory));
    line("Comment", escapeValue(item.comment));
    line("Flags", std::to_string(item.flags));
    if (item.trigger) {
        const TASK_TRIGGER& t = *item.trigger;
        // The presence of this key is what tells the parser that the item has a trigger at all.
        line("TriggerType", std::to_string(t.TriggerType));
        line("Begin", std::to_string(t.wBeginYear) + "-" + twoDigits(t.wBeginMonth) + "-" + twoDigits(t.wBeginDay));
        line("Start", twoDigits(t.wStartHour) + ":" + twoDigits(t.wStartMinute));
        // Written under the same flag that makes the parser ask for it; without the flag the end
        // date is not kept.
        if (t.rgFlags & TASK_TRIGGER_FLAG_HAS_END_DATE)
            line("End", std::to_string(t.wEndYear) + "-" + twoDigits(t.wEndMonth) + "-" + twoDigits(t.wEndDay));
        line("TriggerFlags", std::to_string(t.rgFlags));
        // Only the union member that TriggerType selects may be read here.
        switch (t.TriggerType) {
        case TASK_TIME_TRIGGER_DAILY: line("DaysInterval", std::to_string(t.Type.Daily.DaysInterval)); break;
        case TASK_TIME_TRIGGER_WEEKLY:
            line("WeeksInterval", std::to_string(t.Type.Weekly.WeeksInterval));
            line("DaysOfTheWeek", std::to_string(t.Type.Weekly.rgfDaysOfTheWeek));
            break;
        case TASK_TIME_TRIGGER_MONTHLYDATE:
            line("Days", std::to_string(t.Type.MonthlyDate.rgfDays));
            line("Months", std::to_string(t.Type.MonthlyDate.rgfMonths));
            break;
        default: break;
        }
    }
    return text;
}

// Fills a local item first, so the caller's item is unchanged when this returns false. Unknown
// keys are ignored, and of a repeated key the last value counts.
bool ParseWorkItem(const std::string& text, TASK_WORK_ITEM* item)
{
    std::map<std::string, std::string> values;
    size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        size_t stop = text.find('\n', start);
        if (stop == std::string::npos)
            return false;  // a file cut short
        const std::string line = text.substr(start, stop - start);
        start = stop + 1;
        if (first) {
            if (line != kMagic)
                return false;
            first = false;
            continue;
        }
        // The first equals sign divides the line, so a value may contain more of them:
        // "Parameters=/x=1" gives the value "/x=1".
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            return false;
        values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    // Still set only when there was no line at all, as in an empty file.
    if (first)
        return false;

    TASK_WORK_ITEM parsed;
    for (auto [key, field] : {std::pair{"Application", &parsed.application},
                              {"Parameters", &parsed.parameters},
                              {"WorkingDirectory", &parsed.workingDirectory},
                              {"Comment", &parsed.comment}}) {
        // A missing key reads as an empty text here, which is accepted. For the numbers below an
        // empty text fails, so a missing number makes the file damaged.
        if (!unescapeValue(values[key], field))
            return false;
    }
    if (!parseNumber(values["Flags"], &parsed.flags))
        return false;
    if (values.count("TriggerType")) {
        // Zeroes the fields that the file does not carry, the union among them.
        TASK_TRIGGER t{};
        t.cbTriggerSize = sizeof(TASK_TRIGGER);
        int type = 0;
        if (!parseNumber(values["TriggerType"], &type) || !parseNumber(values["TriggerFlags"], &t.rgFlags) ||
            !parseFields(values["Begin"], '-', {&t.wBeginYear, &t.wBeginMonth, &t.wBeginDay}) ||
            !parseFields(values["Start"], ':', {&t.wStartHour, &t.wStartMinute}))
            return false;
        // The type and the date ranges are not checked here. NextFireTime calls IsValidTrigger
        // itself and gives no firing for a bad trigger.
        t.TriggerType = static_cast<TASK_TRIGGER_TYPE>(type);
        if ((t.rgFlags & TASK_TRIGGER_FLAG_HAS_END_DATE) &&
            !parseFields(values["End"], '-', {&t.wEndYear, &t.wEndMonth, &t.wEndDay}))
            return false;
        bool ok = true;
        switch (t.TriggerType) {
        case TASK_TIME_TRIGGER_DAILY: ok = parseNumber(values["DaysInterval"], &t.Type.Daily.DaysInterval); break;
        case TASK_TIME_TRIGGER_WEEKLY:
            ok = parseNumber(values["WeeksInterval"], &t.Type.Weekly.WeeksInterval) &&
                parseNumber(values["DaysOfTheWeek"], &t.Type.Weekly.rgfDaysOfTheWeek);
            break;
        case TASK_TIME_TRIGGER_MONTHLYDATE:
            ok = parseNumber(values["Days"], &t.Type.MonthlyDate.rgfDays) &&
                parseNumber(values["Months"], &t.Type.MonthlyDate.rgfMonths);
            break;
        default: break;
        }
        if (!ok)
            return false;
        parsed.trigger = t;
    }
    *item = std::move(parsed);
    return true;
}

std::string DefaultTaskFolder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative path in the variable is ignored, as it would depend on the current directory.
    if (data && *data == '/')
        return std::string(data) + "/orvane/tasks";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/share/orvane/tasks";
}

CFileTaskStore::CFileTaskStore(std::string folder, ITaskActivator* activator)
    : m_folder(std::move(folder)), m_activator(activator)
{
}

// A slash would lead out of the folder, a NUL would cut the path short at c_str(), and ItemNames
// skips files with a leading dot. Callers take the empty result as a bad name.
std::string CFileTaskStore::ItemPath(const std::string& name) const
{
    if (name.empty() || name.size() > kMaxNameBytes || name[0] == '.' || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return {};
    return m_folder + "/" + name + kSuffix;
}

HRESULT CFileTaskStore::SetAccountInformation(const std::string&, const std::string&)
{
    return SCHED_E_NO_SECURITY_SERVICES;
}

HRESULT CFileTaskStore::Activate(const std::string& name, TASK_WORK_ITEM* item)
{
    const std::string path = ItemPath(name);
    if (path.empty() || !item)
        return E_INVALIDARG;
    std::string text;
    int error = 0;
    if (!readWholeFile(path, &text, &error))
        return hrFromErrno(error);
    // A damaged file stays on disk and gets its own result code, so it can be told from a missing
    // item.
    if (!ParseWorkItem(text, item)) {
        OutputDebugString(("Damaged work item file " + path).c_str());
        return HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
    }
    return S_OK;
}

// S_OK means that the file was written. Arm returns nothing, so a failure to arm does not show in
// this result.
HRESULT CFileTaskStore::Save(const std::string& name, const TASK_WORK_ITEM& item, BOOL bFailIfExists)
{
    const std::string path = ItemPath(name);
    if (path.empty() || item.application.empty() || item.application[0] != '/' ||
        (item.trigger && !IsValidTrigger(*item.trigger)))
        return E_INVALIDARG;
    struct stat info {};
    // lstat does not follow links, so even a dangling symbolic link counts as an existing item.
    if (bFailIfExists && lstat(path.c_str(), &info) == 0)
        return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    // Modes 0700 and 0600 keep the items, with their parameters, from other users.
    if (!MakeFolders(m_folder, 0700))
        return hrFromErrno(errno);
    if (const int error = owin32::saveFileAtomically(path, FormatWorkItem(item), 0600))
        return hrFromErrno(error);
    // Arming comes last, so a failed save leaves the old item and its firing as they were.
    if (m_activator)
        m_activator->Arm(name, item);
    return S_OK;
}

HRESULT CFileTaskStore::Delete(const std::string& name)
{
    const std::string path = ItemPath(name);
    if (path.empty())
        return E_INVALIDARG;
    // If the file cannot be removed, the item still exists and therefore stays armed.
    if (unlink(path.c_str()) != 0)
        return hrFromErrno(errno);
    if (m_activator)
        m_activator->Disarm(name);
    return S_OK;
}

// A folder that cannot be opened, such as one not yet created, gives an empty list.
std::vector<std::string> CFileTaskStore::ItemNames() const
{
    std::vector<std::string> names;
    DIR* dir = opendir(m_folder.c_str());
    if (!dir)
        return names;
    const size_t suffixLength = std::strlen(kSuffix);
    while (dirent* entry = readdir(dir)) {
        const std::string file = entry->d_name;
        // The length test comes first because the subtraction would wrap round for a name shorter
        // than the suffix. A file named just ".task" is left out.
        if (file.size() > suffixLength && file[0] != '.' &&
            file.compare(file.size() - suffixLength, suffixLength, kSuffix) == 0)
            names.push_back(file.substr(0, file.size() - suffixLength));
    }
    closedir(dir);
    return names;
}

void CFileTaskStore::ArmAll()
{
    if (!m_activator)
        return;
    std::vector<ITaskActivator::NamedItem> items;
    for (const std::string& name : ItemNames()) {
        TASK_WORK_ITEM item;
        // An item that cannot be read is passed over, so it does not keep the others from being
        // armed.
        if (SUCCEEDED(Activate(name, &item)))
            items.emplace_back(name, std::move(item));
    }
    // Items without a trigger are passed on too; deciding that nothing is to be armed is the
    // activator's part.
    m_activator->ArmMany(items);
}

}  // namespace tasksched
