/*
 * Small wrappers over the Win32-style calls that COM tests need: apartment set-up, a bounded
 * message loop, a module's registration entry points and look-ups in the registry. They keep no
 * shared state apart from a one-time flag in ThreadCount(); they act on the calling thread's
 * message queue, the process's modules and HKEY_CLASSES_ROOT. A registration test calls
 * CallRegistrationEntry() first and then reads what it left with ReadClassesValue() or
 * ClassesKeyExists().
 */
#include "support/com_test_support.h"

#include "win32/clock.h"
#include "win32/message.h"
#include "win32/module.h"
#include "win32/registry.h"
#include "win32/sync.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace ocom::test {

Apartment::Apartment() { CoInitialize(nullptr); }

Apartment::~Apartment() { CoUninitialize(); }

bool PumpUntil(const std::function<bool()>& done, unsigned boundMs)
{
    const ULONGLONG deadline = GetTickCount64() + boundMs;
    while (!done()) {
        ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return false;
        // Sleeps until a message arrives or the rest of the bound has passed. The check above
        // guarantees now < deadline, so the unsigned subtraction cannot wrap.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
        MSG message;
        // Empties the queue before done() is asked again, since one wake-up may stand for several
        // messages.
        while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessage(&message);
    }
    return true;
}

size_t ThreadCount()
{
    // A joined thread can still be listed for a moment: the count waits
    // until the first one is gone (bounded, so a stuck listing only costs a
    // second once).
    static const bool helperStarted = [] {
        pid_t helper = 0;
        std::thread([&helper] { helper = gettid(); }).join();
        const std::string entry = "/proc/self/task/" + std::to_string(helper);
        for (int wait = 0; wait < 1000 && std::filesystem::exists(entry); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }();
    (void)helperStarted;
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

HRESULT CallRegistrationEntry(const std::string& modulePath, bool unregister)
{
    HMODULE module = LoadLibrary(modulePath.c_str());
    if (!module)
        return E_FAIL;
    auto entry = FunctionCast<LPFNREGISTERSERVER>(
        GetProcAddress(module, unregister ? "DllUnregisterServer" : "DllRegisterServer"));
    HRESULT hr = entry ? entry() : E_FAIL;
    // The entry point's code lies in the module, so it has to return before the module is
    // released.
    FreeLibrary(module);
    return hr;
}

bool IsModuleLoaded(const std::string& path) { return GetModuleHandle(path.c_str()) != nullptr; }

std::string ReadClassesValue(const std::string& subkey, const char* valueName)
{
    char buffer[1024] = "";
    DWORD size = sizeof buffer;
    DWORD type = 0;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<missing>";
    // A value that does not fit the buffer makes the query fail, and so reads as "<missing>" too,
    // like one of another type.
    LSTATUS status = RegQueryValueEx(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return "<missing>";
    return std::string(buffer);
}

bool ClassesKeyExists(const std::string& subkey)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

}  // namespace ocom::test
