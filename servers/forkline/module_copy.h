// A private byte copy of a server module, loaded on its own so that it keeps
// its own globals. The file gets an mkstemp name inside a fresh 0700 folder
// below the temp folder, so no other user can read, swap or predict it. The
// folder's name tells the process that made it: folders that processes
// which are gone (killed) left are removed when the next copy is made.
// CForklineImpl holds one per loader object, on the loader's thread.
#pragma once

#include "win32/types.h"

#include <memory>
#include <string>

class CModuleCopy {
public:
    CModuleCopy() = default;
    ~CModuleCopy() { Unload(); }
    CModuleCopy(const CModuleCopy&) = delete;
    CModuleCopy& operator=(const CModuleCopy&) = delete;

    // Copies the module at sourcePath and loads the copy (not auto-freed).
    // False when any step fails; nothing is then left loaded or on disk.
    [[nodiscard]] bool Load(const char* sourcePath);
    // Unloads the copy, then deletes its file and folder. Every object of
    // the copy must be gone and every thread it started joined by then.
    void Unload();
    // Deletes the file and folder but leaves the copy mapped: for a copy
    // that can no longer be unloaded safely.
    void Abandon();

    // A frame of the calling thread's stack runs code of the copy.
    bool IsOnCallStack() const;

    HMODULE Handle() const { return module_; }

private:
    bool MakePrivateFile();
    void RemoveFiles();

    HMODULE module_ = nullptr;
    std::string folderPath_;
    std::string filePath_;
};

// Unloads the copy, unless the calling thread is still inside it (the last
// Release came through the engine object's own code, which must return
// first): then the copy waits for an UnloadLeftModuleCopies on this thread.
void UnloadModuleCopy(std::unique_ptr<CModuleCopy> copy);
// Unloads the copies this thread left waiting and has since left; returns
// how many copies still wait, on any thread.
size_t UnloadLeftModuleCopies();
