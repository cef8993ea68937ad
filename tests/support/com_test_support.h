// Helpers of the COM layer's tests: an initialised apartment, a message
// pump with a bound, and the test modules' entry points.
#pragma once

#include "com/runtime.h"

#include <cstddef>
#include <functional>
#include <string>

namespace ocom::test {

// CoInitialize for the scope of a test.
class Apartment {
public:
    Apartment();
    ~Apartment();
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
};

// Dispatches this thread's messages until done() holds or boundMs passed;
// returns done().
bool PumpUntil(const std::function<bool()>& done, unsigned boundMs = 10000);

// Calls DllRegisterServer (or DllUnregisterServer) of a module.
HRESULT CallRegistrationEntry(const std::string& modulePath, bool unregister);

// Threads of this process (/proc/self/task), counted after a first thread
// was made and joined, so that the helper thread a sanitizer starts with the
// first thread of a process is there in every count.
size_t ThreadCount();

// The module at path is loaded in this process.
bool IsModuleLoaded(const std::string& path);

// Reads a string value under HKEY_CLASSES_ROOT; "<missing>" when absent.
std::string ReadClassesValue(const std::string& subkey, const char* valueName = nullptr);
bool ClassesKeyExists(const std::string& subkey);

}  // namespace ocom::test
