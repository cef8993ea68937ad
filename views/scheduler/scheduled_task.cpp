/*
 * Builds work items from schedule entries, stores them, reads them back and arms them with the
 * user's timers. RegisterTask copies an entry into a CScheduledTask, whose Save settles the
 * account question, makes the trigger and hands the finished item to the task store. Without a
 * store of their own, callers share one program store, created on first use together with the
 * activator that passes changes to the timers and then calls the listener. A task's number travels
 * both in the item name and in the "-task N" parameter. A start or end year of 0 means "not set"
 * throughout.
 */
#include "views/scheduler/scheduled_task.h"

#include "views/scheduler/sys_auth_dlg.h"

#include "app/app_paths.h"
#include "tasksched/timer_units.h"
#include "win32/debug.h"

#include <QObject>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace {

constexpr const char* kTaskNamePrefix = "Orvane task ";

// Returned by reference so that SetAccountPrompt can replace the question for all CScheduledTask
// objects at once. The default writes the caller's strings only when the dialog is accepted.
CScheduledTask::AccountPrompt& accountPrompt()
{
    static CScheduledTask::AccountPrompt prompt = [](std::string* account, std::string* password) {
        CSysAuthDlg dialog(nullptr);
        dialog.m_strAccount = *account;
        dialog.m_strAccountPassword = *password;
        if (dialog.exec() != QDialog::Accepted)
            return false;
        *account = dialog.m_strAccount;
        *password = dialog.m_strAccountPassword;
        return true;
    };
    return prompt;
}

// Only the account name outlives a registration; the password is asked again each time.
std::string& lastAccount()
{
    static std::string account;
    return account;
}

// Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead stores.
// clear() alone would reset the length and leave the characters in the buffer.
void wipe(std::string& secret)
{
    volatile char* bytes = secret.data();
    for (size_t i = 0; i < secret.size(); ++i)
        bytes[i] = 0;
    secret.clear();
}

void traceError(const char* what, HRESULT hr)
{
    char text[160];
    std::snprintf(text, sizeof text, "%s error = 0x%x", what, static_cast<unsigned>(hr));
    OutputDebugString(text);
}

// Arms the program's tasks with the user's timers and tells the listener
// of every change.
class CProgramActivator : public tasksched::ITaskActivator {
public:
    tasksched::CSystemdTimerActivator& Timers() { return *m_timers; }
    void SetListener(std::function<void()> listener) { m_listener = std::move(listener); }

    void Arm(const std::string& name, const tasksched::TASK_WORK_ITEM& item) override
    {
        // The timers get the change before the listener hears of it, so a listener that queries
        // them does not run ahead of the request. The arming itself may still be under way then;
        // FlushProgramTasks waits for it.
        m_timers->Arm(name, item);
        Changed();
    }
    void Disarm(const std::string& name) override
    {
        m_timers->Disarm(name);
        Changed();
    }
    // A batch ends in a single listener call, however many items it holds.
    void ArmMany(const std::vector<NamedItem>& items) override
    {
        m_timers->ArmMany(items);
        Changed();
    }

private:
    void Changed()
    {
        // Calling an empty std::function would throw, and no listener is set at first.
        if (m_listener)
            m_listener();
    }

    // A run the timer starts finds the files of the program that armed it.
    std::unique_ptr<tasksched::CSystemdTimerActivator> m_timers =
        tasksched::CreateUserTimerActivator(GetUserFilesEnvironment());
    std::function<void()> m_listener;
};

// The order of the members matters: the store is given the activator's address, so the activator
// is built first and destroyed last.
struct ProgramStore {
    CProgramActivator activator;
    tasksched::CFileTaskStore store{tasksched::DefaultTaskFolder(), &activator};
};

ProgramStore& programStore()
{
    static ProgramStore instance;
    return instance;
}

}  // namespace

tasksched::CFileTaskStore& GetProgramTaskStore() { return programStore().store; }

bool UserTimersAvailable() { return programStore().activator.Timers().ManagerAvailable(); }

std::string ArmProgramTasks()
{
    // Arming comes first and happens whether or not a user manager runs; the availability decides
    // just the returned note.
    programStore().store.ArmAll();
    return UserTimersAvailable() ? std::string() : tasksched::kOnlyWhileOpenNote;
}

void FlushProgramTasks() { programStore().activator.Timers().Flush(); }

void SetProgramTaskListener(std::function<void()> listener)
{
    programStore().activator.SetListener(std::move(listener));
}

void SetProgramTaskReporter(QObject* context, std::function<void(const std::string& error)> report)
{
    tasksched::CSystemdTimerActivator& timers = programStore().activator.Timers();
    if (!context) {
        timers.SetReporter(nullptr);
        return;
    }
    // The failure may be reported from another thread, so the call is queued to context's thread
    // and runs from its event loop. Each queued call holds its own copy of report and stays valid
    // if the reporter is replaced meanwhile. context is a bare pointer here, which is why it must
    // be unset before the object goes.
    timers.SetReporter([context, report = std::move(report)](const std::string& error) {
        QMetaObject::invokeMethod(
            context, [report, error] { report(error); }, Qt::QueuedConnection);
    });
}

CScheduledTask::CScheduledTask(tasksched::ITaskStore* store) : m_pStore(store ? store : &GetProgramTaskStore()) {}

CScheduledTask::~CScheduledTask() = default;

// Returns the object to its unset state but keeps the store it was constructed with. Save fails
// until a start time and an application are set again.
void CScheduledTask::Reset()
{
    m_stStart = {};
    m_stEnd = {};
    m_nTriggerKind = 0;
    m_dwTriggerData1 = 0;
    m_dwTriggerData2 = 0;
    m_strApplication.clear();
    m_strParameters.clear();
    m_strWorkingDirectory.clear();
    m_strComment.clear();
}

void CScheduledTask::SetStartTime(const SYSTEMTIME& start)
{
    m_stStart = start;
    m_stStart.wSecond = 0;
    m_stStart.wMilliseconds = 0;
}

BOOL CScheduledTask::GetStartTime(COleDateTime* start) const
{
    if (m_stStart.wYear == 0 || !start)
        return FALSE;
    start->SetDateTime(m_stStart.wYear, m_stStart.wMonth, m_stStart.wDay, m_stStart.wHour, m_stStart.wMinute, 0);
    return TRUE;
}

void CScheduledTask::SetEndDate(const SYSTEMTIME& end)
{
    // Clearing the whole structure first leaves the time of day at zero, whatever the caller
    // passed in.
    m_stEnd = {};
    m_stEnd.wYear = end.wYear;
    m_stEnd.wMonth = end.wMonth;
    m_stEnd.wDay = end.wDay;
}

BOOL CScheduledTask::GetEndDate(COleDateTime* end) const
{
    if (m_stEnd.wYear == 0 || !end)
        return FALSE;
    end->SetDate(m_stEnd.wYear, m_stEnd.wMonth, m_stEnd.wDay);
    return TRUE;
}

void CScheduledTask::SetTriggerData(DWORD dwData1, DWORD dwData2)
{
    m_dwTriggerData1 = dwData1;
    m_dwTriggerData2 = dwData2;
}

void CScheduledTask::GetTriggerData(DWORD* pData1, DWORD* pData2) const
{
    if (pData1)
        *pData1 = m_dwTriggerData1;
    if (pData2)
        *pData2 = m_dwTriggerData2;
}

void CScheduledTask::SetAccountPrompt(AccountPrompt prompt) { accountPrompt() = std::move(prompt); }

const std::string& CScheduledTask::GetLastAccount() { return lastAccount(); }

// Checks the input, settles the account, then builds and stores the item. Until the last call
// nothing is written under the name, so a cancelled question or a refused account leaves an
// existing item as it was.
HRESULT CScheduledTask::Save(const char* name, BOOL bFailIfExists)
{
    if (m_stStart.wYear == 0 || !name || !*name || m_strApplication.empty())
        return E_FAIL;

    // Reading the item serves as the existence test; its contents are not used.
    tasksched::TASK_WORK_ITEM existing;
    if (bFailIfExists && SUCCEEDED(m_pStore->Activate(name, &existing)))
        return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);

    // Where tasks run under an account, ask for it; the old item stays as it
    // is until the new one is stored whole.
    std::string account = lastAccount();
    std::string password;
    // This first call, with the last account and an empty password, is a probe.
    // SCHED_E_NO_SECURITY_SERVICES says the store has no use for accounts, and the question is
    // skipped; any other result, success included, leads to the prompt.
    HRESULT hr = m_pStore->SetAccountInformation(account, password);
    if (hr != SCHED_E_NO_SECURITY_SERVICES) {
        if (!accountPrompt()(&account, &password)) {
            wipe(password);
            return E_FAIL;
        }
        // Remembered before the store has accepted it, so a mistyped password does not cost the
        // user the account name at the next question.
        lastAccount() = account;
        hr = m_pStore->SetAccountInformation(account, password);
        // Wiped before the result is looked at, so that the failing path leaves no password in
        // this string either.
        wipe(password);
        if (FAILED(hr) && hr != SCHED_E_NO_SECURITY_SERVICES)
            return hr;
    }

    tasksched::TASK_WORK_ITEM item;
    item.application = m_strApplication;
    item.parameters = m_strParameters;
    item.workingDirectory = m_strWorkingDirectory;
    item.comment = m_strComment;
    item.flags = TASK_FLAG_DONT_START_IF_ON_BATTERIES | TASK_FLAG_KILL_IF_GOING_ON_BATTERIES | TASK_FLAG_INTERACTIVE;
    item.trigger = MakeTaskTrigger(m_stStart, m_stEnd, m_nTriggerKind, m_dwTriggerData1, m_dwTriggerData2);
    // FALSE lets the store replace an item of the same name; a caller who wanted a failure instead
    // has already been turned away above.
    return m_pStore->Save(name, item, FALSE);
}

// Loads a stored item into this object. If the store fails, the object is unchanged; if the item
// has no trigger, the four texts are already the item's while the times and trigger words are
// still the earlier ones, so use the object only after success.
HRESULT CScheduledTask::Activate(const char* name)
{
    if (!name || !*name)
        return E_FAIL;
    tasksched::TASK_WORK_ITEM item;
    HRESULT hr = m_pStore->Activate(name, &item);
    if (FAILED(hr))
        return hr;
    m_strApplication = item.application;
    m_strParameters = item.parameters;
    m_strWorkingDirectory = item.workingDirectory;
    m_strComment = item.comment;
    if (!item.trigger) {
        traceError("Failed to get task trigger", SCHED_E_TRIGGER_NOT_FOUND);
        return SCHED_E_TRIGGER_NOT_FOUND;
    }
    const TASK_TRIGGER& trigger = *item.trigger;
    m_stStart = {};
    m_stStart.wYear = trigger.wBeginYear;
    m_stStart.wMonth = trigger.wBeginMonth;
    m_stStart.wDay = trigger.wBeginDay;
    m_stStart.wHour = trigger.wStartHour;
    m_stStart.wMinute = trigger.wStartMinute;
    m_stEnd = {};
    // With no flags set the end date stays all zero, which GetEndDate reports as unset.
    if (trigger.rgFlags != 0) {
        m_stEnd.wYear = trigger.wEndYear;
        m_stEnd.wMonth = trigger.wEndMonth;
        m_stEnd.wDay = trigger.wEndDay;
    }
    switch (trigger.TriggerType) {
    case TASK_TIME_TRIGGER_ONCE:
        m_nTriggerKind = TRIGGER_ONCE;
        m_dwTriggerData1 = 0;
        break;
    case TASK_TIME_TRIGGER_DAILY:
        m_nTriggerKind = TRIGGER_DAILY;
        m_dwTriggerData1 = trigger.Type.Daily.DaysInterval;
        break;
    case TASK_TIME_TRIGGER_WEEKLY:
        m_nTriggerKind = TRIGGER_WEEKLY;
        // The day mask goes in the high word and the week interval in the low one: days 0x0A every
        // 2 weeks give 0x000A0002. The cast comes before the shift because a 16-bit value would
        // otherwise be shifted as a signed int.
        m_dwTriggerData1 =
            static_cast<DWORD>(trigger.Type.Weekly.rgfDaysOfTheWeek) << 16 | trigger.Type.Weekly.WeeksInterval;
        break;
    case TASK_TIME_TRIGGER_MONTHLYDATE:
        m_nTriggerKind = TRIGGER_MONTHLY;
        // The month mask takes the high word and the low word stays 0, so months 0x0FFF give
        // 0x0FFF0000. The day mask needs a word of its own and goes in the second one.
        m_dwTriggerData1 = static_cast<DWORD>(trigger.Type.MonthlyDate.rgfMonths) << 16;
        m_dwTriggerData2 = trigger.Type.MonthlyDate.rgfDays;
        break;
    default: break;
    }
    return S_OK;
}

HRESULT CScheduledTask::Delete(const char* name, tasksched::ITaskStore* store)
{
    if (!name || !*name)
        return E_FAIL;
    return (store ? store : &GetProgramTaskStore())->Delete(name);
}

std::string GetTaskName(int nId) { return kTaskNamePrefix + std::to_string(nId); }

// The number must fill the rest of the name: "Orvane task 12" gives 12, while "Orvane task 12x",
// "Orvane task ", "Orvane task -3" and a number too large for int give 0.
int TaskIdFromName(const std::string& name)
{
    const size_t prefix = std::strlen(kTaskNamePrefix);
    if (name.compare(0, prefix, kTaskNamePrefix) != 0)
        return 0;
    int id = 0;
    const char* end = name.data() + name.size();
    auto [ptr, ec] = std::from_chars(name.data() + prefix, end, id);
    return ec == std::errc() && ptr == end && id > 0 ? id : 0;
}

// An entry without a valid start date leaves the start year at 0, and Save then refuses it with
// E_FAIL.
HRESULT RegisterTask(const CScheduleEntry& entry, tasksched::ITaskStore* store)
{
    CScheduledTask task(store);
    char folder[4096];
    // getcwd returns null on failure, for instance when the path does not fit the buffer; the item
    // then gets an empty working directory.
    task.SetWorkingDirectory(getcwd(folder, sizeof folder) ? folder : "");
    task.SetApplicationName(GetProgramFile());
    task.SetParameters("-task " + std::to_string(entry.ID));
    task.SetComment(std::string(GetActionText(entry.ACTION)) + " " + entry.NAME);
    if (entry.STARTDATE.IsValid())
        task.SetStartTime(ToSystemTime(entry.STARTDATE));
    if (entry.ENDDATE.IsValid())
        task.SetEndDate(ToSystemTime(entry.ENDDATE));
    // A kind outside the known range is not passed on, and the task keeps its initial 0.
    if (entry.TRIGGER >= TRIGGER_ONCE && entry.TRIGGER <= TRIGGER_MONTHLY)
        task.SetTriggerKind(entry.TRIGGER);
    task.SetTriggerData(entry.TRIGGERDATA1, entry.TRIGGERDATA2);
    const HRESULT hr = task.Save(GetTaskName(entry.ID).c_str(), FALSE);
    // Success codes other than S_OK are folded into S_OK, so callers may compare with it directly.
    return FAILED(hr) ? hr : S_OK;
}
