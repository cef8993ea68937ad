#include "servers/forkline/module_copy.h"

#include "com/runtime.h"

#include "win32/debug.h"
#include "win32/file.h"
#include "win32/module.h"

#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// "forkline-PID-START.XXXXXX": the process that made the folder, by its id
// and its start time (so a later process with the same id is told apart).
constexpr char kFolderPrefix[] = "forkline-";
constexpr char kFileTemplate[] = "cfXXXXXX";
constexpr int kMaxStackFrames = 4096;

// Copies whose unload waits until the thread that released them has left
// their code. Only that thread can tell, from its own stack.
struct WaitingCopy {
    std::thread::id thread;
    std::unique_ptr<CModuleCopy> copy;
};

struct WaitingCopies {
    std::mutex mutex;
    std::vector<WaitingCopy> copies;

    // When this module goes, nothing can unload them later.
    ~WaitingCopies()
    {
        for (WaitingCopy& waiting : copies)
            waiting.copy->Abandon();
    }
};

WaitingCopies& waitingCopies()
{
    static WaitingCopies waiting;
    return waiting;
}

// When the process with this id started (clock ticks after boot, field 22
// of its stat line); 0 when there is no such process.
unsigned long long ProcessStart(pid_t pid)
{
    FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
    if (!stat)
        return 0;
    char line[1024] = {};
    const size_t got = std::fread(line, 1, sizeof line - 1, stat);
    std::fclose(stat);
    line[got] = '\0';
    // The command name may hold blanks and parentheses: fields count from
    // the last ')'.
    const char* fields = std::strrchr(line, ')');
    unsigned long long start = 0;
    if (!fields ||
        std::sscanf(fields + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                    &start) != 1)
        return 0;
    return start;
}

// Removes the copies' folders left in folder by processes that are gone
// (killed before they could remove them): only this user's folders, only
// folders whose owner no longer runs, never following a link.
void RemoveLeftCopies(const std::string& folder)
{
    DIR* entries = ::opendir(folder.c_str());
    if (!entries)
        return;
    const int at = ::dirfd(entries);
    while (const dirent* entry = ::readdir(entries)) {
        int pid = 0;
        unsigned long long start = 0;
        if (std::strncmp(entry->d_name, kFolderPrefix, std::strlen(kFolderPrefix)) != 0 ||
            std::sscanf(entry->d_name + std::strlen(kFolderPrefix), "%d-%llu.", &pid, &start) != 2 || pid <= 0 ||
            pid == ::getpid() || ProcessStart(pid) == start)
            continue;
        struct stat info;
        if (::fstatat(at, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::getuid())
            continue;
        const int inner = ::openat(at, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0)
            continue;
        if (DIR* files = ::fdopendir(inner)) {
            while (const dirent* file = ::readdir(files)) {
                if (std::strcmp(file->d_name, ".") != 0 && std::strcmp(file->d_name, "..") != 0)
                    ::unlinkat(inner, file->d_name, 0);
            }
            ::closedir(files);
        } else {
            ::close(inner);
        }
        if (::unlinkat(at, entry->d_name, AT_REMOVEDIR) == 0)
            OutputDebugString("INFO <RemoveLeftCopies> removed a copy left by a process that is gone");
    }
    ::closedir(entries);
}

// The libraries a copy needs stay for the life of the process, as system
// libraries do: several cannot be unloaded cleanly, and the next copy needs
// them again.
void PinDependencies(HMODULE module)
{
    link_map* map = nullptr;
    if (::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return;
    ElfW(Addr) strings = 0;
    for (const ElfW(Dyn)* entry = map->l_ld; entry->d_tag != DT_NULL; ++entry) {
        if (entry->d_tag == DT_STRTAB)
            strings = entry->d_un.d_ptr;
    }
    if (strings == 0)
        return;
    if (strings < map->l_addr)  // not relocated in place on every architecture
        strings += map->l_addr;
    for (const ElfW(Dyn)* entry = map->l_ld; entry->d_tag != DT_NULL; ++entry) {
        if (entry->d_tag != DT_NEEDED)
            continue;
        const char* name = reinterpret_cast<const char*>(strings + entry->d_un.d_val);
        if (void* pinned = ::dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
            ::dlclose(pinned);
    }
}

}  // namespace

void UnloadModuleCopy(std::unique_ptr<CModuleCopy> copy)
{
    if (!copy)
        return;
    if (!copy->IsOnCallStack()) {
        copy->Unload();
        return;
    }
    OutputDebugString("INFO <UnloadModuleCopy> the copy is still running; its unload waits");
    WaitingCopies& waiting = waitingCopies();
    std::lock_guard lock(waiting.mutex);
    waiting.copies.push_back({std::this_thread::get_id(), std::move(copy)});
}

size_t UnloadLeftModuleCopies()
{
    WaitingCopies& waiting = waitingCopies();
    std::vector<WaitingCopy> left;
    {
        std::lock_guard lock(waiting.mutex);
        auto stay = std::stable_partition(waiting.copies.begin(), waiting.copies.end(), [](const WaitingCopy& entry) {
            return entry.thread != std::this_thread::get_id() || entry.copy->IsOnCallStack();
        });
        std::move(stay, waiting.copies.end(), std::back_inserter(left));
        waiting.copies.erase(stay, waiting.copies.end());
    }
    left.clear();  // unloads them, outside the lock
    std::lock_guard lock(waiting.mutex);
    return waiting.copies.size();
}

bool CModuleCopy::Load(const char* sourcePath)
{
    Unload();
    if (!MakePrivateFile())
        return false;
    // The file stays on disk while the copy is loaded: the loader tells
    // modules apart by device and inode, and a deleted file's inode could be
    // handed to the next copy, which would then share this one's globals.
    if (!CopyFile(sourcePath, filePath_.c_str(), FALSE)) {
        OutputDebugString("ERROR <CModuleCopy::Load> cannot copy the module");
        RemoveFiles();
        return false;
    }
    // The copy's folder holds none of the libraries the module finds beside
    // itself ($ORIGIN). The registered module, loaded while the copy loads,
    // brings them in; the copy then keeps them.
    HMODULE original = LoadLibrary(sourcePath);
    module_ = ocom::CoLoadLibrary(filePath_, FALSE);
    if (original)
        FreeLibrary(original);
    if (!module_) {
        OutputDebugString("ERROR <CModuleCopy::Load> cannot load the module copy");
        RemoveFiles();
        return false;
    }
    PinDependencies(module_);
    return true;
}

void CModuleCopy::Unload()
{
    if (module_) {
        CoFreeLibrary(module_);
        module_ = nullptr;
    }
    RemoveFiles();
}

void CModuleCopy::Abandon()
{
    module_ = nullptr;
    RemoveFiles();
}

bool CModuleCopy::IsOnCallStack() const
{
    link_map* copyMap = nullptr;
    if (!module_ || ::dlinfo(module_, RTLD_DI_LINKMAP, &copyMap) != 0)
        return false;
    std::vector<void*> frames(kMaxStackFrames);
    const int count = ::backtrace(frames.data(), kMaxStackFrames);
    for (int i = 0; i < count; ++i) {
        // A return address may sit just past the call at the end of a function.
        const char* address = static_cast<const char*>(frames[i]) - (i > 0 ? 1 : 0);
        Dl_info info;
        link_map* map = nullptr;
        if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) && map == copyMap)
            return true;
    }
    return false;
}

bool CModuleCopy::MakePrivateFile()
{
    char tempPath[MAX_PATH];
    DWORD length = GetTempPath(MAX_PATH, tempPath);
    if (length == 0 || length >= MAX_PATH)
        return false;
    RemoveLeftCopies(tempPath);
    std::string folder = std::string(tempPath) + kFolderPrefix + std::to_string(::getpid()) + "-" +
        std::to_string(ProcessStart(::getpid())) + ".XXXXXX";
    if (!::mkdtemp(folder.data()))
        return false;
    folderPath_ = folder;
    std::string file = folder + "/" + kFileTemplate;
    int fd = ::mkostemp(file.data(), O_CLOEXEC);
    if (fd < 0) {
        RemoveFiles();
        return false;
    }
    ::close(fd);
    filePath_ = file;
    return true;
}

void CModuleCopy::RemoveFiles()
{
    if (!filePath_.empty()) {
        DeleteFile(filePath_.c_str());
        filePath_.clear();
    }
    if (!folderPath_.empty()) {
        RemoveDirectory(folderPath_.c_str());
        folderPath_.clear();
    }
}
