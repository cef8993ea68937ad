/*
 * Resolves the folders for shipped data and user files from environment variables, with the
 * executable's path or the home folder to fall back on. GetUserFilesFolder falls back to
 * GetProgramFolder, which in turn cuts the file name off GetProgramFile. Nothing is cached: each
 * call reads the environment again, so a changed variable counts at once. An empty variable is
 * treated as unset throughout.
 */
#include "app/app_paths.h"

#include "win32/module.h"

#include <cstdlib>
#include <filesystem>

namespace {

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

const char* setting(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

std::string executablePath()
{
    char path[4096] = {};
    // A path that fills the buffer may have been cut short, so the result is then empty, and
    // GetProgramFolder turns that into ".".
    const DWORD length = GetModuleFileName(nullptr, path, sizeof path);
    return length < sizeof path ? std::string(path, length) : std::string();
}

}  // namespace

std::string GetProgramFile()
{
    if (setting("ORVANE_TESTING"))
        if (const char* folder = setting("ORVANE_PROGRAM_FOLDER"))
            return std::string(folder) + "/orvane";
    return executablePath();
}

std::string GetProgramFolder()
{
    const std::string file = GetProgramFile();
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

std::string GetUserFilesFolder()
{
    if (const char* home = setting("ORVANE_HOME"))
        return home;
    return GetProgramFolder();
}

std::string GetXdgConfigHome() { return xdgFolder("XDG_CONFIG_HOME", "/.config"); }

std::string GetXdgDataHome() { return xdgFolder("XDG_DATA_HOME", "/.local/share"); }

std::vector<std::pair<std::string, std::string>> GetUserFilesEnvironment()
{
    std::vector<std::pair<std::string, std::string>> environment;
    // Ours may be relative to the folder the program started in.
    for (const char* name : {"ORVANE_HOME", "ORVANE_REGISTRY"}) {
        const char* value = setting(name);
        if (!value)
            continue;
        std::error_code error;
        // An ORVANE_HOME of "../data" in a program started in /srv/app becomes /srv/data; if no
        // absolute path can be formed, the value is passed on as given.
        const std::filesystem::path path = std::filesystem::absolute(value, error);
        environment.emplace_back(name, error ? std::string(value) : path.lexically_normal().string());
    }
    // The XDG folders count only when absolute.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
        const char* value = setting(name);
        if (value && *value == '/')
            environment.emplace_back(name, value);
    }
    return environment;
}
