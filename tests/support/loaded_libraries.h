// Which shared libraries a process has loaded, by the start of their file
// name ("libpulse.so"): for tests of what is loaded only when used, and of
// a library that meets a missing module.
#pragma once

#include <link.h>
#include <sys/types.h>

#include <cstring>
#include <string>
#include <vector>

namespace orvane::test {

inline bool isLibraryLoaded(const std::string& namePrefix)
{
    struct Search {
        const std::string* prefix;
        bool found;
    } search{&namePrefix, false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            const char* slash = std::strrchr(info->dlpi_name, '/');
            const char* file = slash ? slash + 1 : info->dlpi_name;
            if (std::strncmp(file, s->prefix->c_str(), s->prefix->size()) == 0)
                s->found = true;
            return s->found ? 1 : 0;
        },
        &search);
    return search.found;
}

// The same for another process, from its memory map.
bool isLibraryMappedIn(pid_t pid, const std::string& namePrefix);

// The path of the loaded library that holds `address`; empty when none does.
std::string libraryFileHolding(const void* address);

// Runs the tests of this test program that `filter` names in a child that
// takes the libraries holding `addresses` from copies in a folder of their
// own (found first through LD_LIBRARY_PATH), where none of the modules that
// sit beside the originals is: how a test shows a library meeting a missing
// module. The child has childSwitch=1 in its environment. Its exit code (0
// when its tests passed); what it printed in *output.
int runTestsOverLibraryCopies(const std::vector<const void*>& addresses, const std::string& filter,
                              const std::string& childSwitch, std::string* output);

}  // namespace orvane::test
