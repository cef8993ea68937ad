#include "support/loaded_libraries.h"

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <dlfcn.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace orvane::test {

namespace {

constexpr int kChildTimeoutMs = 120000;

}  // namespace

bool isLibraryMappedIn(pid_t pid, const std::string& namePrefix)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.rfind('/');
        if (slash != std::string::npos && line.compare(slash + 1, namePrefix.size(), namePrefix) == 0)
            return true;
    }
    return false;
}

std::string libraryFileHolding(const void* address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname)
        return {};
    return info.dli_fname;
}

int runTestsOverLibraryCopies(const std::vector<const void*>& addresses, const std::string& filter,
                              const std::string& childSwitch, std::string* output)
{
    TempDir folder;
    for (const void* address : addresses) {
        const fs::path library = libraryFileHolding(address);
        std::error_code error;
        if (library.empty() || !fs::copy_file(library, folder.file(library.filename().string()), error)) {
            if (output)
                *output = "cannot copy the library of an address: " + library.string() + " " + error.message();
            return -1;
        }
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    return runCommand({"env", "LD_LIBRARY_PATH=" + folder.path(), childSwitch + "=1", self, "--gtest_filter=" + filter},
                      kChildTimeoutMs, output);
}

}  // namespace orvane::test
