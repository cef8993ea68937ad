// regsvr [-s] [-u] module.so ...
// Registers (or with -u unregisters) in-process server modules by calling
// their DllRegisterServer (DllUnregisterServer). -s reports nothing on
// success; failures always go to stderr. Exit status: 0 all done, 2 bad
// arguments, 3 a module did not load, 4 it has no such entry point, 5 the
// entry point failed.
#include "com/runtime.h"

#include "win32/module.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum ExitStatus { kDone = 0, kUsage = 2, kLoadFailed = 3, kNoEntryPoint = 4, kCallFailed = 5 };

void usage() { std::fprintf(stderr, "usage: regsvr [-s] [-u] module.so ...\n"); }

// The module's path made absolute, so that the registered path does not
// depend on the folder regsvr ran in.
std::string absolutePath(const char* path)
{
    char* resolved = realpath(path, nullptr);
    if (!resolved)
        return path;
    std::string result = resolved;
    std::free(resolved);
    return result;
}

int process(const std::string& path, bool unregister, bool silent)
{
    const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    HMODULE module = LoadLibrary(path.c_str());
    if (!module) {
        std::fprintf(stderr, "regsvr: cannot load %s\n", path.c_str());
        return kLoadFailed;
    }
    auto entry = ocom::FunctionCast<LPFNREGISTERSERVER>(GetProcAddress(module, entryName));
    if (!entry) {
        std::fprintf(stderr, "regsvr: %s has no %s\n", path.c_str(), entryName);
        FreeLibrary(module);
        return kNoEntryPoint;
    }
    HRESULT hr = entry();
    FreeLibrary(module);
    if (FAILED(hr)) {
        std::fprintf(stderr, "regsvr: %s in %s failed (0x%08X)\n", entryName, path.c_str(), static_cast<unsigned>(hr));
        return kCallFailed;
    }
    if (!silent)
        std::printf("%s in %s succeeded.\n", entryName, path.c_str());
    return kDone;
}

}  // namespace

int main(int argc, char** argv)
{
    bool unregister = false;
    bool silent = false;
    std::vector<std::string> modules;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "-u") == 0 || std::strcmp(arg, "/u") == 0)
            unregister = true;
        else if (std::strcmp(arg, "-s") == 0 || std::strcmp(arg, "/s") == 0)
            silent = true;
        else if (arg[0] == '-' && arg[1] != '\0') {
            usage();
            return kUsage;
        } else
            modules.push_back(absolutePath(arg));
    }
    if (modules.empty()) {
        usage();
        return kUsage;
    }

    CoInitialize(nullptr);
    int status = kDone;
    for (const std::string& path : modules) {
        int result = process(path, unregister, silent);
        if (result != kDone && status == kDone)
            status = result;
    }
    CoUninitialize();
    return status;
}
