/*
 * Opens a shared library only long enough to copy three text symbols into a result that starts out
 * as unavailable.
 */
#include "decode/mad_probe.h"

#include <dlfcn.h>

MadLibraryInfo ProbeMadLibrary(const char* library)
{
    MadLibraryInfo info;
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return info;
    // The three symbols are character arrays, not functions.
    const auto* version = static_cast<const char*>(dlsym(handle, "mad_version"));
    const auto* author = static_cast<const char*>(dlsym(handle, "mad_author"));
    const auto* build = static_cast<const char*>(dlsym(handle, "mad_build"));
    if (version && author && build) {
        info.available = true;
        info.version = version;
        info.author = author;
        info.build = build;
    }
    // The strings in info are copies by now; the pointers from dlsym may dangle once the library
    // is unloaded.
    dlclose(handle);
    return info;
}
