// Resources of a module: named blocks of data (a movie descriptor, ...)
// that a module carries and hands out as a file. Each module, and the
// program, keeps its own table, filled while it loads:
//   MOVIE_RESOURCE(202, "SWF", movie::kEqualizerMovie)
// and writes one out with ExtractResourceToTempFile. UI thread only.
#pragma once

#include "movie/api.h"

#include "win32/types.h"

#include <string>
#include <string_view>
#include <vector>

namespace movie {

struct ResourceEntry {
    int id;
    std::string_view type;
    std::string_view data;
};

// Inline and hidden in every module, so each module finds only its own.
inline std::vector<ResourceEntry>& ThisModuleResources()
{
    static std::vector<ResourceEntry> resources;
    return resources;
}

struct ResourceEntryAuto {
    ResourceEntryAuto(int id, std::string_view type, std::string_view data)
    {
        ThisModuleResources().push_back({id, type, data});
    }
};

// Writes data to a new file of an unpredictable name, readable by the user
// only, in the temp folder; its path in *path. False (and no file left) when
// the file cannot be made or written whole.
OMOVIE_API bool WriteTempFile(std::string_view data, std::string* path);

// Writes the resource of this module with the given id and type to a new
// temp file (WriteTempFile); the caller deletes it. FALSE when the module
// carries no such resource, when it is empty, or when the file cannot be
// written; no file is left then.
inline BOOL ExtractResourceToTempFile(int id, std::string_view type, std::string* path)
{
    path->clear();
    for (const ResourceEntry& entry : ThisModuleResources()) {
        if (entry.id == id && entry.type == type)
            return !entry.data.empty() && WriteTempFile(entry.data, path) ? TRUE : FALSE;
    }
    return FALSE;
}

}  // namespace movie

#define MOVIE_RESOURCE_CONCAT_INNER(a, b) a##b
#define MOVIE_RESOURCE_CONCAT(a, b) MOVIE_RESOURCE_CONCAT_INNER(a, b)
#define MOVIE_RESOURCE(id, type, data)                                                                                 \
    static ::movie::ResourceEntryAuto MOVIE_RESOURCE_CONCAT(movieResource_, __COUNTER__)(id, type, data);
