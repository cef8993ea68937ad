/*
 * Turns schedule entries into TASK elements under a SCHEDULED_TASKS root, and back. Reading checks
 * the root, takes the key fields, then the optional ones, and last asks the task store for the
 * trigger, which is not written here. An absent optional element leaves the entry's default, while
 * one that does not convert drops the entire entry. Writing builds the whole document in memory
 * before it touches the disk, so the conditions under which an element is written must match those
 * under which it is read.
 */
#include "views/scheduler/task_file.h"

#include "views/scheduler/scheduled_task.h"

#include "app/app_paths.h"
#include "dpapi/dpapi.h"
#include "win32/atomic_file.h"
#include "xml/document.h"

#include <QByteArray>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace {

constexpr double kFirstDate = -657434.0;  // 1 January 100
constexpr double kLastDate = 2958466.0;  // 1 January 10000

// A copy or the file itself moved aside as "<path>.damaged-YYYYMMDD-HHMMSS".
std::string keepAside(const std::string& path, bool move)
{
    char stamp[32];
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string aside = path + ".damaged-" + stamp;
    // An empty result means nothing was kept; the callers then leave the file name out of their
    // message.
    if (move)
        return std::rename(path.c_str(), aside.c_str()) == 0 ? aside : std::string();
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return in && owin32::saveFileAtomically(aside, bytes.str(), 0600) == 0 ? aside : std::string();
}

// from_chars takes neither leading blanks nor a plus sign, so both are stepped over first, and it
// must then use up the rest: " +15 " gives 15, while "15a" and a number too big for int fail. On
// "15a" *value has still become 15, so it means nothing after false.
bool parseInteger(const std::string& text, int* value)
{
    size_t begin = text.find_first_not_of(" \t\r\n");
    size_t end = text.find_last_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return false;
    if (text[begin] == '+')
        ++begin;
    const char* last = text.data() + end + 1;
    auto [ptr, ec] = std::from_chars(text.data() + begin, last, *value);
    return ec == std::errc() && ptr == last;
}

// Reads an entry's elements; the name of the element that failed to convert.
class EntryReader {
public:
    explicit EntryReader(const xml::Element& task) : m_task(task) {}

    // False when absent; a bad value is remembered and also answers false.
    bool Integer(const char* name, int* value)
    {
        std::string text;
        if (FAILED(CTaskFile::ReadChildText(m_task, name, &text)))
            return false;
        if (!parseInteger(text, value))
            return Fail(name);
        return true;
    }
    bool String(const char* name, std::string* value)
    {
        return SUCCEEDED(CTaskFile::ReadChildText(m_task, name, value));
    }
    // Returns nothing because no date is required: absent or bad, *value stays as it was, and a
    // bad one shows up through BadElement.
    void Date(const char* name, COleDateTime* value)
    {
        std::string text;
        if (FAILED(CTaskFile::ReadChildText(m_task, name, &text)))
            return;
        DATE date = 0;
        if (!CTaskFile::ParseDateNumber(text, &date)) {
            Fail(name);
            return;
        }
        *value = COleDateTime(date);
    }
    const char* BadElement() const { return m_bad; }

private:
    // Keeps the first bad name, since the message names one element. The pointer is stored as it
    // is, so names must outlive the reader, as string literals do.
    bool Fail(const char* name)
    {
        if (!m_bad)
            m_bad = name;
        return false;
    }

    // Borrowed: the element must outlive the reader.
    const xml::Element& m_task;
    const char* m_bad = nullptr;
};

// The fields without which an entry is left out.
bool readKeyFields(EntryReader& read, CScheduleEntry* entry)
{
    // ID comes first because the chain stops at the first failure: ReadTaskFile uses the number
    // even when a later field is missing. False with no BadElement means a field is absent rather
    // than unreadable.
    return read.Integer("ID", &entry->ID) && read.Integer("IDLOCATION", &entry->IDLOCATION) &&
        read.String("NAME", &entry->NAME) && read.Integer("ACTION", &entry->ACTION);
}

// The file's root element, or an empty one when the file is no task file.
xml::Element taskRoot(const xml::Document* document)
{
    xml::Element root = document ? document->root() : xml::Element();
    return root && root.name() == "SCHEDULED_TASKS" ? root : xml::Element();
}

void pairWithWorkItem(CScheduleEntry* entry, tasksched::ITaskStore* store)
{
    CScheduledTask task(store);
    if (FAILED(task.Activate(GetTaskName(entry->ID).c_str())))
        return;  // stays inactive with no start
    COleDateTime date;
    if (task.GetStartTime(&date))
        entry->STARTDATE = date;
    if (task.GetEndDate(&date))
        entry->ENDDATE = date;
    // A kind outside this range leaves the entry's own default in place.
    if (task.GetTriggerKind() >= TRIGGER_ONCE && task.GetTriggerKind() <= TRIGGER_MONTHLY)
        entry->TRIGGER = task.GetTriggerKind();
    DWORD word1 = 0, word2 = 0;
    task.GetTriggerData(&word1, &word2);
    entry->TRIGGERDATA1 = word1;
    entry->TRIGGERDATA2 = word2;
}

}  // namespace

std::string CTaskFile::GetTaskFilePath() { return GetUserFilesFolder() + "/tasks.xml"; }

HRESULT CTaskFile::ReadChildText(const xml::Element& node, const char* name, std::string* text)
{
    // Looks at direct children only. *text is untouched when nothing matches, which is what lets a
    // default survive an absent element.
    for (xml::Element child = node.firstChild(); child; child = child.nextSibling()) {
        if (child.name() == name) {
            *text = child.text();
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

HRESULT CTaskFile::AppendChildText(xml::Element& parent, const char* name, const std::string& value)
{
    xml::Element child = parent.appendChild(name);
    if (!child)
        return E_OUTOFMEMORY;
    return child.setText(value) ? S_OK : E_OUTOFMEMORY;
}

std::string CTaskFile::ProtectPassword(const std::string& password)
{
    // The blob wants a pointer to writable bytes, hence the copy.
    std::string plain = password;
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(plain.data())}, out{};
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return {};  // never in the clear
    // QByteArray copies the bytes, so the buffer the call allocated can be freed before encoding.
    // Base64 makes the binary result fit for XML text.
    const QByteArray sealed(reinterpret_cast<const char*>(out.pbData), static_cast<qsizetype>(out.cbData));
    CryptMemFree(out.pbData);
    return sealed.toBase64().toStdString();
}

std::string CTaskFile::UnprotectPassword(const std::string& text)
{
    // Strict decoding matters: by default Qt skips characters outside the alphabet, and a plain
    // password with a "!" in it could pass as Base64. One that happens to be valid, such as
    // "abcd", decodes to three bytes, fails to unprotect below and comes back as "abcd".
    auto decoded =
        QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return text;
    DATA_BLOB in{static_cast<DWORD>(decoded.decoded.size()), reinterpret_cast<BYTE*>(decoded.decoded.data())}, out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return text;
    std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
    CryptMemFree(out.pbData);
    return plain;
}

std::string CTaskFile::FormatDateNumber(DATE date)
{
    char text[40];
    // to_chars ignores the locale, so the point is the same for every user. Fifteen significant
    // digits leave a five-digit day number ten decimals, far finer than a second; 45000.25 is
    // written as "45000.25".
    auto [ptr, ec] = std::to_chars(text, text + sizeof text, date, std::chars_format::general, 15);
    return ec == std::errc() ? std::string(text, ptr) : std::string("0");
}

bool CTaskFile::ParseDateNumber(const std::string& text, DATE* date)
{
    std::string number = text;
    const size_t begin = number.find_first_not_of(" \t\r\n");
    const size_t end = number.find_last_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return false;
    // "45000,25" becomes 45000.25. With both signs present, as in "1,234.5", the comma stays and
    // the parse below rejects the text.
    number = number.substr(begin, end - begin + 1);
    // Written with the user's decimal separator by other versions: a comma reads as a point.
    if (number.find(',') != std::string::npos && number.find('.') == std::string::npos)
        number[number.find(',')] = '.';
    double value = 0;
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // from_chars also accepts "nan" and "inf". A NaN would slip through both range comparisons, so
    // isfinite is needed. The upper bound is exclusive: 2958465.5 passes, 2958466 does not.
    if (ec != std::errc() || ptr != number.data() + number.size() || !std::isfinite(value) || value < kFirstDate ||
        value >= kLastDate)
        return false;
    *date = value;
    return true;
}

HRESULT CTaskFile::ReadTaskFile(const std::string& path, std::vector<CScheduleEntry>* entries, int* pNextId,
                                tasksched::ITaskStore* store, std::vector<std::string>* problems)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return E_FAIL;  // a first start: nothing to read
    std::unique_ptr<xml::Document> document = xml::Document::load(path);
    const xml::Element root = taskRoot(document.get());
    if (!root) {
        // Moved rather than copied, so the next save cannot overwrite the unreadable file.
        const std::string aside = keepAside(path, true);
        problems->push_back("The task file " + path + " cannot be read" +
                            (aside.empty() ? std::string() : "; it was kept as " + aside) +
                            ", and the scheduler starts empty");
        return E_FAIL;
    }
    // One copy serves the whole read; messages for further bad entries do not name it again.
    bool keptCopy = false;
    for (xml::Element task = root.firstChild(); task; task = task.nextSibling()) {
        if (task.name() != "TASK")
            continue;
        CScheduleEntry entry;
        EntryReader read(task);
        const bool complete = readKeyFields(read, &entry);
        // Done before the entry is judged, so a new entry does not get the number of one left out.
        // With *pNextId at 1, an entry with ID 7 and no NAME still raises it to 8.
        if (entry.ID >= *pNextId)
            *pNextId = entry.ID + 1;
        if (complete) {
            read.Integer("PARAMACTION", &entry.PARAMACTION);
            read.Integer("DURATION", &entry.DURATION);
            read.Integer("SUCCEEDED", &entry.SUCCEEDED);
            read.Date("SCHEDULEDATE", &entry.SCHEDULEDATE);
            read.Date("EXECUTEDATE", &entry.EXECUTEDATE);
            read.Integer("HANGUP", &entry.HANGUP);
            read.Integer("SHUTDOWN", &entry.SHUTDOWN);
            read.Integer("DIALUP", &entry.DIALUP);
            // The flag must be read before the fields that hang on it; WriteTaskFile leaves them
            // out when it is zero. AUTHORISATION works the same way.
            if (entry.DIALUP) {
                read.String("CONNECTION", &entry.CONNECTION);
                read.Integer("REDIALATTEMPTS", &entry.REDIALATTEMPTS);
            }
            read.Integer("SHUTDOWNDELAY", &entry.SHUTDOWNDELAY);
            read.Integer("AUTHORISATION", &entry.AUTHORISATION);
            if (entry.AUTHORISATION) {
                read.String("LOGIN", &entry.LOGIN);
                std::string password;
                if (read.String("PASSWORD", &password))
                    entry.PASSWORD = UnprotectPassword(password);
            }
        }
        // Comes before the completeness test, because a bad key field also makes the entry
        // incomplete and would otherwise be dropped without a message. An entry that merely lacks
        // a key field is skipped silently below.
        if (read.BadElement()) {
            std::string aside;
            if (!keptCopy) {
                aside = keepAside(path, false);
                keptCopy = true;
            }
            problems->push_back("A task in " + path + " has an unreadable " + read.BadElement() + " and was left out" +
                                (aside.empty() ? std::string() : "; the file was kept as " + aside));
            continue;
        }
        if (!complete)
            continue;
        // Left until the entry is accepted, so the store is not asked about entries that are
        // dropped.
        pairWithWorkItem(&entry, store);
        entries->push_back(std::move(entry));
    }
    return S_OK;
}

std::optional<bool> CTaskFile::HasEntry(const std::string& path, int nTaskId)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return false;
    std::unique_ptr<xml::Document> document = xml::Document::load(path);
    const xml::Element root = taskRoot(document.get());
    // Empty rather than false, so the caller can tell "not known" from "not there". Unlike
    // ReadTaskFile, this leaves the damaged file where it is.
    if (!root)
        return std::nullopt;
    for (xml::Element task = root.firstChild(); task; task = task.nextSibling()) {
        CScheduleEntry entry;
        EntryReader read(task);
        if (task.name() == "TASK" && readKeyFields(read, &entry) && !read.BadElement() && entry.ID == nTaskId)
            return true;
    }
    return false;
}

HRESULT CTaskFile::WriteTaskFile(const std::string& path, const std::vector<const CScheduleEntry*>& rows)
{
    std::unique_ptr<xml::Document> document = xml::Document::create();
    if (!document)
        return E_OUTOFMEMORY;
    xml::Element root = document->createRoot("SCHEDULED_TASKS");
    if (!root)
        return E_OUTOFMEMORY;
    for (const CScheduleEntry* entry : rows) {
        xml::Element task = root.appendChild("TASK");
        if (!task)
            return E_OUTOFMEMORY;
        // The first failure sticks: later calls to add do nothing, and the one check at the end of
        // the entry returns it.
        HRESULT hr = S_OK;
        auto add = [&](const char* name, const std::string& value) {
            if (SUCCEEDED(hr))
                hr = AppendChildText(task, name, value);
        };
        auto number = [&](const char* name, int value) { add(name, std::to_string(value)); };
        number("ID", entry->ID);
        number("IDLOCATION", entry->IDLOCATION);
        add("NAME", entry->NAME);
        number("ACTION", entry->ACTION);
        number("PARAMACTION", entry->PARAMACTION);
        number("DURATION", entry->DURATION);
        number("SUCCEEDED", entry->SUCCEEDED);
        // An invalid date gets no element, so reading it back leaves the default instead of a
        // made-up day.
        if (entry->SCHEDULEDATE.IsValid())
            add("SCHEDULEDATE", FormatDateNumber(entry->SCHEDULEDATE.m_dt));
        if (entry->EXECUTEDATE.IsValid())
            add("EXECUTEDATE", FormatDateNumber(entry->EXECUTEDATE.m_dt));
        number("HANGUP", entry->HANGUP);
        number("SHUTDOWN", entry->SHUTDOWN);
        number("DIALUP", entry->DIALUP);
        number("SHUTDOWNDELAY", entry->SHUTDOWNDELAY);
        if (entry->DIALUP) {
            add("CONNECTION", entry->CONNECTION);
            number("REDIALATTEMPTS", entry->REDIALATTEMPTS);
        }
        number("AUTHORISATION", entry->AUTHORISATION);
        if (entry->AUTHORISATION) {
            add("LOGIN", entry->LOGIN);
            // ProtectPassword reports failure as an empty text, which counts as one only if there
            // was a password to protect. A single such failure gives up the save of all rows.
            const std::string sealed = ProtectPassword(entry->PASSWORD);
            if (sealed.empty() && !entry->PASSWORD.empty())
                return E_ACCESSDENIED;  // cannot protect it: keep the old file
            add("PASSWORD", sealed);
        }
        if (FAILED(hr))
            return hr;
    }
    // The first step that touches the disk; each earlier return leaves the old file as it was.
    return document->save(path) ? S_OK : HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
}
