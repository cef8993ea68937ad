#include "app/app_paths.h"

#include "win32/module.h"

#include <cstdlib>

namespace {

constexpr const char* kProgramName = "orvane";

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    return home && *home ? home : "/tmp";
}

// The XDG rules: only an absolute path counts.
std::string xdgFolder(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    if (value && *value == '/')
        return value;
    return homeFolder() + fallback;
}

}  // namespace

std::string GetProgramFolder()
{
    const char* home = std::getenv("ORVANE_HOME");
    if (home && *home)
        return home;
    char path[4096] = {};
    DWORD length = GetModuleFileName(nullptr, path, sizeof path);
    std::string file(path, length);
    size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

std::string GetProgramFile() { return GetProgramFolder() + "/" + kProgramName; }

std::string GetXdgConfigHome() { return xdgFolder("XDG_CONFIG_HOME", "/.config"); }

std::string GetXdgDataHome() { return xdgFolder("XDG_DATA_HOME", "/.local/share"); }
