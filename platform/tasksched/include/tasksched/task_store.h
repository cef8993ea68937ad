// The scheduler's work items, in place of the Task Scheduler service: named
// items that start a program with its parameters at the times of their
// trigger. The store is the record of every item (one file per item, written
// to a temporary file and renamed); an activator arms the next firing of
// each item after every change. Tasks run as the user who saved them, so no
// account is asked for. One thread at a time per store.
#pragma once

#include "tasksched/task_trigger.h"

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tasksched {

// One work item: what ITask holds, with its first (and only) trigger.
struct TASK_WORK_ITEM {
    std::string application;
    std::string parameters;
    std::string workingDirectory;
    std::string comment;
    DWORD flags = 0;
    std::optional<TASK_TRIGGER> trigger;
};

class ITaskStore {
public:
    virtual ~ITaskStore() = default;

    // The account that later saves run under. SCHED_E_NO_SECURITY_SERVICES
    // where items run as the user who saved them and take no account.
    [[nodiscard]] virtual HRESULT SetAccountInformation(const std::string& account, const std::string& password) = 0;
    // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when there is no such item.
    [[nodiscard]] virtual HRESULT Activate(const std::string& name, TASK_WORK_ITEM* item) = 0;
    // Stores the item whole or leaves the old one as it was. An existing
    // item is replaced, or HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) with
    // bFailIfExists. E_INVALIDARG for a bad name, a relative application or
    // a trigger the scheduler refuses.
    [[nodiscard]] virtual HRESULT Save(const std::string& name, const TASK_WORK_ITEM& item, BOOL bFailIfExists) = 0;
    // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when there is no such item.
    [[nodiscard]] virtual HRESULT Delete(const std::string& name) = 0;
};

// Arms the next firing of an item, or removes what armed it.
class ITaskActivator {
public:
    using NamedItem = std::pair<std::string, TASK_WORK_ITEM>;

    virtual ~ITaskActivator() = default;
    // The first firing strictly after the current time, or none.
    virtual void Arm(const std::string& name, const TASK_WORK_ITEM& item) = 0;
    virtual void Disarm(const std::string& name) = 0;
    // Several items armed as one change.
    virtual void ArmMany(const std::vector<NamedItem>& items)
    {
        for (const NamedItem& item : items)
            Arm(item.first, item.second);
    }
};

class OTASKSCHED_API CFileTaskStore : public ITaskStore {
public:
    // folder: where the item files live (created on the first save).
    // activator: borrowed, may be null (nothing is armed).
    CFileTaskStore(std::string folder, ITaskActivator* activator);

    HRESULT SetAccountInformation(const std::string& account, const std::string& password) override;
    HRESULT Activate(const std::string& name, TASK_WORK_ITEM* item) override;
    HRESULT Save(const std::string& name, const TASK_WORK_ITEM& item, BOOL bFailIfExists) override;
    HRESULT Delete(const std::string& name) override;

    // Arms every stored item again, e.g. at program start and after a run.
    void ArmAll();
    // The names of the stored items, in no particular order.
    std::vector<std::string> ItemNames() const;
    // The file of an item; empty for a name that cannot be a file name.
    std::string ItemPath(const std::string& name) const;
    const std::string& Folder() const { return m_folder; }

private:
    std::string m_folder;
    ITaskActivator* m_activator;
};

// $XDG_DATA_HOME/orvane/tasks (~/.local/share/orvane/tasks).
OTASKSCHED_API std::string DefaultTaskFolder();

// The text form of an item file, and back (false for a damaged text).
OTASKSCHED_API std::string FormatWorkItem(const TASK_WORK_ITEM& item);
OTASKSCHED_API bool ParseWorkItem(const std::string& text, TASK_WORK_ITEM* item);

}  // namespace tasksched
