// Creating a folder and the ones above it; internal to the task layer.
#pragma once

#include <cerrno>
#include <string>

#include <sys/stat.h>

namespace tasksched {

// False when a part cannot be created; folders that exist are left as they are.
inline bool MakeFolders(const std::string& folder, mode_t mode)
{
    for (size_t slash = 1; slash != std::string::npos;) {
        slash = folder.find('/', slash + 1);
        if (mkdir(folder.substr(0, slash).c_str(), mode) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

}  // namespace tasksched
