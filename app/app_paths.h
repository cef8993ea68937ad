// Where the program and the user's desktop files live. Read by the file-type
// associations, the desktop entry and every part that loads shipped data.
#pragma once

#include <string>

// ORVANE_HOME when set, else the folder of the running executable.
std::string GetProgramFolder();
// The program file in GetProgramFolder().
std::string GetProgramFile();
// $XDG_CONFIG_HOME, else ~/.config.
std::string GetXdgConfigHome();
// $XDG_DATA_HOME, else ~/.local/share.
std::string GetXdgDataHome();
