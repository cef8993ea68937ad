/*
 * Creates a uniquely named folder under a base chosen by who must reach it, deletes it when the
 * object dies, and writes and reads whole files as raw bytes. The constructor takes its base from
 * baseFolder, which for OtherUsers accepts the first candidate that othersPass approves. TMPDIR is
 * looked up at each construction, so changing it moves only folders made afterwards.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>

namespace orvane::test {

namespace {

// Every folder from the root down to folder lets others pass.
bool othersPass(const std::string& folder)
{
    std::error_code error;
    // Links are resolved first, so the permissions checked are those of the real folders; a folder
    // that does not exist counts as unreachable.
    const std::filesystem::path real = std::filesystem::canonical(folder, error);
    if (error)
        return false;
    std::filesystem::path at = real.root_path();
    for (const std::filesystem::path& part : real.relative_path()) {
        at /= part;
        struct stat info {};
        if (stat(at.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !(info.st_mode & S_IXOTH))
            return false;
    }
    return true;
}

std::string baseFolder(Reach reach)
{
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string own = tmpdir && *tmpdir ? tmpdir : "/tmp";
    if (reach == Reach::Owner)
        return own;
    for (const std::string& base : {own, std::string("/tmp"), std::string("/var/tmp")})
        if (othersPass(base))
            return base;
    throw std::runtime_error("no temporary folder that other users can reach");
}

}  // namespace

TempDir::TempDir(Reach reach)
{
    std::string pattern = baseFolder(reach) + "/orvane-test-XXXXXX";
    // mkdtemp replaces the six X's in place, so pattern must be writable and afterwards holds the
    // real path.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

bool writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace orvane::test
