// Where the program and the user's files live. The program's folder is the
// folder of the running executable: its shipped data (Tips.tip,
// EQPresets.xml, the manual) is always read from there. ORVANE_HOME moves
// only the user's files (radios.xml, tasks.xml, eq.xml).
#pragma once

#include <string>
#include <utility>
#include <vector>

// The folder of the running executable. In a test run (ORVANE_TESTING set)
// ORVANE_PROGRAM_FOLDER stands in for it, so tests keep their data files in
// a folder of their own.
std::string GetProgramFolder();
// The running executable itself.
std::string GetProgramFile();
// ORVANE_HOME when set, else GetProgramFolder().
std::string GetUserFilesFolder();
// $XDG_CONFIG_HOME, else ~/.config.
std::string GetXdgConfigHome();
// $XDG_DATA_HOME, else ~/.local/share.
std::string GetXdgDataHome();
// The variables that say where the user's files are (ORVANE_HOME,
// ORVANE_REGISTRY, XDG_CONFIG_HOME, XDG_DATA_HOME) that are set, with
// their values as absolute paths, for a run started from elsewhere.
std::vector<std::pair<std::string, std::string>> GetUserFilesEnvironment();
