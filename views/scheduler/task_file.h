// tasks.xml: the schedule entries from one run of the program to the next.
// The file holds what only the program knows of an entry; the trigger (start,
// end, kind and words) is taken from the entry's work item in the task store
// when the file is read. Saves are atomic. A file that cannot be read is kept
// aside under another name, and an entry with a value that cannot be read is
// left out alone, with the file copied aside, so nothing is lost for good;
// every such event comes back as a text for the log. UI thread.
#pragma once

#include "views/scheduler/schedule_entry.h"

#include "tasksched/task_store.h"
#include "win32/types.h"

#include <optional>
#include <string>
#include <vector>

namespace xml {
class Element;
}

class CTaskFile {
public:
    // "tasks.xml" in the program's folder.
    static std::string GetTaskFilePath();

    // Appends the entries in the file's order (the view puts each on top, so
    // the last one read is the top row) and raises *pNextId above every ID
    // read. store: null for the program's store. S_OK, or E_FAIL when the
    // file is missing or cannot be read (nothing added).
    [[nodiscard]] static HRESULT ReadTaskFile(const std::string& path, std::vector<CScheduleEntry>* entries,
                                              int* pNextId, tasksched::ITaskStore* store,
                                              std::vector<std::string>* problems);
    // Whether the file holds an entry with that number that the reader
    // takes; false when the file is missing, empty when it cannot be read.
    // Changes nothing.
    static std::optional<bool> HasEntry(const std::string& path, int nTaskId);
    // Writes the rows, top row first; the old file stays whole on failure.
    [[nodiscard]] static HRESULT WriteTaskFile(const std::string& path, const std::vector<const CScheduleEntry*>& rows);

    // The first child element of that name, its text in *text; E_INVALIDARG without one.
    [[nodiscard]] static HRESULT ReadChildText(const xml::Element& node, const char* name, std::string* text);
    [[nodiscard]] static HRESULT AppendChildText(xml::Element& parent, const char* name, const std::string& value);

    // A password protected for this user, as Base64; and back, where a text
    // that does not unprotect is the password itself.
    static std::string ProtectPassword(const std::string& password);
    static std::string UnprotectPassword(const std::string& text);
    // A date number: '.' written, '.' or ',' read.
    static std::string FormatDateNumber(DATE date);
    static bool ParseDateNumber(const std::string& text, DATE* date);
};
