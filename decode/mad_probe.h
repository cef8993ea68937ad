// Reads the identification strings of an installed libmad at run time,
// for display only; nothing of the library is used for decoding.
#pragma once

#include <string>

struct MadLibraryInfo {
    bool available = false;
    std::string version;
    std::string author;
    std::string build;
};

// Loads "libmad.so.0" privately, copies its strings and unloads it;
// `available` is false when the library or a symbol is missing.
MadLibraryInfo ProbeMadLibrary(const char* library = "libmad.so.0");
