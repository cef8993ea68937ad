// A private temporary folder for one test, removed with everything in it:
// in TMPDIR, or where another user can be given it.
#pragma once

#include <string>

namespace orvane::test {

// Whom a test may hand a TempDir's folder to.
enum class Reach {
    Owner,
    // Another user as well (a server that drops to its own user, a test
    // acting as someone else): the folder lies where every folder above it
    // lets others pass, TMPDIR when it does (a private one does not), else
    // /tmp or /var/tmp. It is still made 0700; the test grants the rest.
    OtherUsers,
};

class TempDir {
public:
    explicit TempDir(Reach reach = Reach::Owner);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

// Writes bytes to a file, replacing it; returns false on any error.
bool writeFile(const std::string& path, const std::string& bytes);
// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace orvane::test
