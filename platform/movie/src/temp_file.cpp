// Resources written out as temp files.
#include "movie/resource.h"

#include "win32/file.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace movie {

bool WriteTempFile(std::string_view data, std::string* path)
{
    path->clear();
    char folder[MAX_PATH];
    char name[MAX_PATH];
    const DWORD length = GetTempPath(sizeof folder, folder);
    if (length == 0 || length >= sizeof folder || GetTempFileName(folder, "", 0, name) == 0)
        return false;
    // The name is new and the file private (0600); write it whole or not at all.
    const int fd = ::open(name, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    bool written = fd >= 0;
    size_t done = 0;
    while (written && done < data.size()) {
        const ssize_t count = ::write(fd, data.data() + done, data.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        written = count > 0;
        if (written)
            done += static_cast<size_t>(count);
    }
    if (fd >= 0 && ::close(fd) != 0)
        written = false;
    if (!written) {
        ::unlink(name);
        return false;
    }
    *path = name;
    return true;
}

}  // namespace movie
