// Saving a whole file so that a reader sees the old one or the new one,
// never a part, and a crash leaves one of them on disk. The new contents go
// to a temp file beside the target (an unpredictable hidden name, created
// without following links), are written in full and synced, and take the
// target's name by a rename; the folder is synced so the rename lasts. The
// new file keeps the permission bits of the file it replaces; a file that
// did not exist gets newFileMode less the umask. Used by the registry hive,
// XML documents, the key file and the desktop's files.
#pragma once

#include "win32/types.h"
#include "win32/unique_fd.h"

#include <sys/types.h>

#include <string>
#include <string_view>

namespace owin32 {

// The steps one at a time, for a caller that writes in pieces or sets more
// on the descriptor before the commit. The temp file is removed unless the
// commit succeeds. Every step returns 0 or an errno value.
class OWIN32_API AtomicFile {
public:
    explicit AtomicFile(std::string path, mode_t newFileMode = 0666);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temp file.
    int open();
    int fd() const { return fd_.get(); }
    const std::string& tempPath() const { return tempPath_; }
    int write(std::string_view data);
    // Syncs and closes the temp file and renames it to the target. Without
    // replace an existing target is left alone and the commit fails with
    // EEXIST.
    int commit(bool replace = true);

private:
    void abandon();

    std::string path_;
    mode_t newFileMode_;
    std::string tempPath_;
    UniqueFd fd_;
};

// Writes data as the whole new contents of path; 0 or an errno value.
OWIN32_API int saveFileAtomically(const std::string& path, std::string_view data, mode_t newFileMode = 0666);

}  // namespace owin32
