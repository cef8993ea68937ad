// One work item of the task store seen as the scheduler uses it: collects
// the start, end date, trigger kind and words and the program to start,
// saves them as a named item (replacing an old one only once the new one is
// stored whole), reads one back and deletes one. RegisterTask turns a
// schedule entry into such an item, "Orvane task N" starting the program
// with "-task N". UI thread (the account question is a modal dialog).
#pragma once

#include "views/scheduler/ole_date_time.h"
#include "views/scheduler/schedule_entry.h"

#include "tasksched/task_store.h"
#include "win32/types.h"

class QObject;

#include <functional>
#include <string>

class CScheduledTask {
public:
    // Asks for the account the store runs tasks under; false on Cancel.
    using AccountPrompt = std::function<bool(std::string* account, std::string* password)>;

    // store: borrowed; null for the program's store.
    explicit CScheduledTask(tasksched::ITaskStore* store = nullptr);
    virtual ~CScheduledTask();

    void Reset();

    // Seconds and milliseconds are dropped.
    void SetStartTime(const SYSTEMTIME& start);
    // FALSE, and nothing written, while unset.
    BOOL GetStartTime(COleDateTime* start) const;
    // Year, month and day only.
    void SetEndDate(const SYSTEMTIME& end);
    BOOL GetEndDate(COleDateTime* end) const;
    void SetTriggerKind(int nKind) { m_nTriggerKind = nKind; }
    int GetTriggerKind() const { return m_nTriggerKind; }
    void SetTriggerData(DWORD dwData1, DWORD dwData2);
    // Either pointer may be null.
    void GetTriggerData(DWORD* pData1, DWORD* pData2) const;
    void SetApplicationName(const std::string& text) { m_strApplication = text; }
    void SetParameters(const std::string& text) { m_strParameters = text; }
    void SetWorkingDirectory(const std::string& text) { m_strWorkingDirectory = text; }
    void SetComment(const std::string& text) { m_strComment = text; }
    const std::string& GetApplicationName() const { return m_strApplication; }
    const std::string& GetParameters() const { return m_strParameters; }
    const std::string& GetWorkingDirectory() const { return m_strWorkingDirectory; }
    const std::string& GetComment() const { return m_strComment; }

    [[nodiscard]] HRESULT Save(const char* name, BOOL bFailIfExists);
    [[nodiscard]] HRESULT Activate(const char* name);
    [[nodiscard]] static HRESULT Delete(const char* name, tasksched::ITaskStore* store = nullptr);

    // The account question; by default the task account dialog. Tests set their own.
    static void SetAccountPrompt(AccountPrompt prompt);
    // The account confirmed last in this run ("" at first); the password is never kept.
    static const std::string& GetLastAccount();

private:
    tasksched::ITaskStore* m_pStore;
    SYSTEMTIME m_stStart{};
    SYSTEMTIME m_stEnd{};
    int m_nTriggerKind = 0;
    DWORD m_dwTriggerData1 = 0;
    DWORD m_dwTriggerData2 = 0;
    std::string m_strApplication;
    std::string m_strParameters;
    std::string m_strWorkingDirectory;
    std::string m_strComment;
};

// The program's task store: item files in $XDG_DATA_HOME/orvane/tasks,
// armed by the user's systemd timers off the UI thread.
tasksched::CFileTaskStore& GetProgramTaskStore();
// False where no user manager runs: then tasks fire only while the program is open.
bool UserTimersAvailable();
// Arms every stored task for its next run, as at program start, and gives
// the note for the log where tasks run only while the program is open
// (empty otherwise).
std::string ArmProgramTasks();
// Waits until the arming of every change so far is done.
void FlushProgramTasks();
// Told on the calling thread after every change of the program's store;
// null for none.
void SetProgramTaskListener(std::function<void()> listener);
// The arming's failures, told on context's thread; a null context for none
// (set before the context goes).
void SetProgramTaskReporter(QObject* context, std::function<void(const std::string& error)> report);

// The item name of an entry: "Orvane task %d".
std::string GetTaskName(int nId);
// The task number of such a name; 0 for another name.
int TaskIdFromName(const std::string& name);
// Saves the entry's item, replacing an old one. Negative on failure.
[[nodiscard]] HRESULT RegisterTask(const CScheduleEntry& entry, tasksched::ITaskStore* store = nullptr);
