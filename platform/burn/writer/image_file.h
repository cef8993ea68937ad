// A file that becomes an image: written under a private temporary name in
// the image's folder and renamed to the image's name only when complete, so
// a cancelled or failed write never leaves half an image under that name.
#pragma once

#include <cstdint>
#include <string>

namespace oburn {

class TempImageFile {
public:
    TempImageFile() = default;
    // Removes the temporary file unless it was committed.
    ~TempImageFile();
    TempImageFile(const TempImageFile&) = delete;
    TempImageFile& operator=(const TempImageFile&) = delete;

    // Creates the temporary file beside `target`; false with error().
    bool Create(const std::string& target);
    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }
    const std::string& target() const { return m_target; }
    // Writes all of the bytes; false with error() on a short write.
    bool Write(const void* data, size_t size);
    // Flushes and closes the file; false with error().
    bool Close();
    // Renames the closed file to the target name.
    bool Commit();
    const std::string& error() const { return m_error; }
    // The errno of the failure, 0 when there was none.
    int errorNumber() const { return m_errno; }

private:
    bool Fail(const std::string& what, int error);

    std::string m_target;
    std::string m_path;
    std::string m_error;
    int m_errno = 0;
    int m_fd = -1;
    bool m_committed = false;
};

// Free bytes in the folder of `path`; -1 when unknown.
int64_t FreeBytesBeside(const std::string& path);
// The message for a failed write of an image, naming a full disk plainly.
std::string WriteFailureText(const std::string& path, int error);

}  // namespace oburn
