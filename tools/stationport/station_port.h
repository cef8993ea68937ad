// Reads the station list that earlier versions kept in the registry
// (HKEY_CURRENT_USER\Software\Quellix\Orvane\Radios, read only) and writes
// it as a station file in the radios.xml format, replacing the file only
// once the new one is complete. Used by the stationport tool.
#pragma once

#include <string>

enum class ConvertResult : int {
    Written,
    NothingToConvert,  // no "Count", or a count of 0: no file is written
    NoStationList,  // the key is missing or cannot be read
    WriteFailed,  // the file could not be written; an old one is left as it was
};

// The registry key of the old station list, below HKEY_CURRENT_USER.
constexpr const char* kRadiosKey = "Software\\Quellix\\Orvane\\Radios";

// Converts the registry's list into outputPath. `message` receives a line
// for the user when the result is not Written, and a warning when the
// list's count could not be right.
ConvertResult ConvertRegistryToXml(const std::string& outputPath, std::string* message);
