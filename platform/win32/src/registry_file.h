// The hive file behind the registry: where it lives, when to read it again,
// and how a change reaches the disk without losing another process's.
// Internal to libowin32; the registry functions call it with their own
// mutex held, so it is not thread-safe on its own.
#pragma once

#include "registry_hive.h"
#include "win32/types.h"

#include <sys/types.h>

#include <functional>
#include <string>

namespace owin32::reg {

class HiveFile {
public:
    // A change applied to the newest hive under the file lock. It sets
    // *changed when it modified the hive and returns ERROR_SUCCESS or the
    // error of the operation (it must not leave partial changes behind on
    // failure; if it does, the hive is read again).
    using Change = std::function<LONG(Hive& hive, bool* changed)>;

    // Brings hive() up to date with the file: read again when the hive path
    // ($ORVANE_REGISTRY ...) or the file (inode, size, times) changed.
    [[nodiscard]] LONG refresh();
    // Takes the lock file beside the hive, reads the hive, applies the change
    // and, when it changed something, writes a temp file, syncs it and
    // renames it over the hive before letting the lock go.
    [[nodiscard]] LONG update(const Change& change);

    const Hive& hive() const { return hive_; }
    // The time the hive file was last written; zero when there is none.
    FILETIME lastWriteTime() const;

    // The hive path from the environment; empty when none can be found.
    static std::string configuredPath();

private:
    enum class State {
        Unknown,  // not read yet, or a failed write left the tree unsure
        Missing,  // no file: an empty hive
        Loaded,  // the tree is the file with stamp_
        CorruptKept,  // the file with stamp_ is corrupt and could not be moved aside
    };

    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Stamp& other) const;
    };

    class Lock;

    void usePath(const std::string& path);
    // Reads the file unless the stamp says the tree is current (always when
    // force). A corrupt file is re-checked under the lock and moved aside.
    LONG load(bool force, bool lockHeld);
    LONG keepAside(const Stamp& stamp, const ParseError& error);
    LONG save();

    std::string path_;
    State state_ = State::Unknown;
    Stamp stamp_;
    Hive hive_;
};

}  // namespace owin32::reg
