/*
 * Emulates Win32 share modes among the opens of this process; other processes are not seen.
 * claimShare identifies the file, asks the one ShareTable for a place and wraps the id in a
 * ShareClaim, whose destructor gives the place back. The table's mutex covers both the conflict
 * check and the insertion, so two threads cannot both pass the check with conflicting opens.
 */
#include "file_internal.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace owin32::files {
namespace {

// The opens of one file by this process, with what each grants the others.
struct OpenRecord {
    uint64_t id;
    bool reads;
    bool writes;
    DWORD share;
};

class ShareTable {
public:
    static ShareTable& instance()
    {
        static ShareTable* table = new ShareTable;  // outlives static destructors
        return *table;
    }

    // 0 when the open conflicts with one already made.
    uint64_t claim(FileId file, bool reads, bool writes, DWORD share)
    {
        std::lock_guard lock(mutex_);
        auto it = opens_.find(file);
        if (it != opens_.end()) {
            for (const OpenRecord& other : it->second) {
                // The test runs both ways: each open must permit what the other does. An earlier
                // reader sharing only FILE_SHARE_READ blocks a new writer, and a new open that
                // does not share writing is blocked by an earlier writer.
                bool conflict = (reads && !(other.share & FILE_SHARE_READ)) ||
                    (writes && !(other.share & FILE_SHARE_WRITE)) || (other.reads && !(share & FILE_SHARE_READ)) ||
                    (other.writes && !(share & FILE_SHARE_WRITE));
                if (conflict)
                    return 0;
            }
        }
        // Counting starts at 1, which leaves 0 free to mean a refused claim.
        uint64_t id = ++lastId_;
        opens_[file].push_back({id, reads, writes, share});
        return id;
    }

    void release(FileId file, uint64_t id)
    {
        std::lock_guard lock(mutex_);
        auto it = opens_.find(file);
        if (it == opens_.end())
            return;
        std::erase_if(it->second, [id](const OpenRecord& r) { return r.id == id; });
        if (it->second.empty())
            opens_.erase(it);
    }

private:
    std::mutex mutex_;
    std::map<FileId, std::vector<OpenRecord>> opens_;
    uint64_t lastId_ = 0;
};

}  // namespace

// Clearing the id of the moved-from claim ensures that the place is released once.
ShareClaim::ShareClaim(ShareClaim&& other) noexcept : file_(other.file_), id_(std::exchange(other.id_, 0)) {}

ShareClaim::~ShareClaim()
{
    if (id_ != 0)
        ShareTable::instance().release(file_, id_);
}

ShareClaim claimShare(const struct stat& st, bool reads, bool writes, DWORD share)
{
    // Device and inode identify the file itself, so opens through different hard links meet in the
    // same entry.
    FileId file{st.st_dev, st.st_ino};
    return ShareClaim(file, ShareTable::instance().claim(file, reads, writes, share));
}

}  // namespace owin32::files
