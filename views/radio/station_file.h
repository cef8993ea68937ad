// The file forms the station list reads and writes: the text of radios.xml
// made from the stations, the PLS and M3U writers of the export and the text
// form of a station's last play in radios.xml (the scan of a playlist is
// app/extract_urls.h). Plain functions, no view needed; any thread.
#pragma once

#include "app/services/station_services.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// One station as radios.xml holds it, taken from a row of the list: plain
// data, so that the file's text can be made on another thread.
struct STATION_FILE_ROW {
    std::string url, description, bitrate, status, size, trackInfo, genre;
    int id = 0;
    int trackRecognition = 1;
    std::string rating, runCount;
    std::optional<OLE_DATE> lastRunned;
};

// The text of radios.xml for the stations, in order; 0 or an errno value.
int BuildStationFileText(const std::vector<STATION_FILE_ROW>& rows, std::string* pText);

// The largest station list (XML) another program's file may be.
inline constexpr size_t kMaxStationListBytes = 64 * 1024 * 1024;

// The export writers. Each writes the whole file or leaves the old one as it
// was (temp file and rename); 0 or an errno value.
int SavePlaylistPls(const std::vector<std::string>& urls, const std::string& path);
int SavePlaylistM3u(const std::vector<std::string>& urls, const std::string& path);

// "LastRunned" in radios.xml: local date and time as "YYYY-MM-DDTHH:MM:SS";
// "" for a date out of range.
std::string FormatStationDate(OLE_DATE date);
// That text back (also an OLE date written as a plain number); FALSE when it
// is neither.
BOOL ParseStationDate(const std::string& text, OLE_DATE* pDate);

// An entry that names a file on this machine rather than a stream: a file:
// address, an absolute or relative path, a home path or a drive path.
BOOL IsLocalFileEntry(const std::string& url);
// The text of a path from its last '.', lower case; "" when the name has none.
std::string FileExtension(const std::string& path);
