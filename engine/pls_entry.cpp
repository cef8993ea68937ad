#include "engine/pls_entry.h"

#include "engine/util.h"

#include <cstring>
#include <string>

namespace orvane::engine {

namespace {
constexpr const char* kFileKey = "File";
}

bool pls_is_file_line(const char* line) { return line != nullptr && strncmp(line, kFileKey, strlen(kFileKey)) == 0; }

int pls_file_entry(const char* line, char* url, size_t urlSize)
{
    if (!pls_is_file_line(line) || url == nullptr || urlSize == 0) {
        return 0;
    }
    const char* equals = strchr(line, '=');
    if (equals == nullptr) {
        return 0;
    }
    // A playlist saved with CR LF line ends leaves a carriage return that
    // must not become part of the address.
    std::string value = equals + 1;
    const size_t first = value.find_first_not_of(" \t");
    const size_t last = value.find_last_not_of(" \t\r\n");
    value =
        first == std::string::npos || last == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    if (value.empty()) {
        return 0;
    }
    util_copy_cut(url, urlSize, value.c_str());
    return 1;
}

}  // namespace orvane::engine
