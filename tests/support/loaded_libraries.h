// Whether a shared library is loaded into this process, by the start of its
// file name ("libpulse.so"): for tests of what is loaded only when used.
#pragma once

#include <link.h>

#include <cstring>
#include <string>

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

}  // namespace orvane::test
