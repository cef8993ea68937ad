// The program's command line: a location to import (a playlist file or a
// stream address), the switch that runs a scheduled task by its number and
// the switch that gives the playlist file types back. Filled once at start
// (and afresh for every hand-over from a second copy), read by the start-up
// and by the station list when it loads.
#pragma once

#include "win32/types.h"

#include <memory>
#include <string>
#include <vector>

class CMyCommandLineInfo {
public:
    CMyCommandLineInfo();
    virtual ~CMyCommandLineInfo();

    // One argument; bFlag when it was a switch (given without its '-').
    void ParseParam(const std::string& param, BOOL bFlag, BOOL bLast);

    std::string m_strLocation;
    // The addresses the last location check found.
    std::unique_ptr<std::vector<std::string>> m_pUrls;
    BOOL m_bUnregister = FALSE;
    int m_nTask = 0;
    BOOL m_bExpectTask = FALSE;
    // Why a task switch names no task (no number after it, or one that is
    // not a task number); empty when it names one or there is none.
    std::string m_strTaskProblem;
    // -h, -help, --help, -?.
    BOOL m_bHelp = FALSE;
    // Switches the program does not know, as given.
    std::vector<std::string> m_unknownSwitches;
};

// Walks the arguments (without the program name) as ParseParam expects them.
// A switch begins with '-'; '/' begins one only for the program's own
// switch names (/u, /task), since it also begins every absolute path.
void ParseCommandLine(const std::vector<std::string>& args, CMyCommandLineInfo& info);

// The arguments with every file named relative to currentFolder made
// absolute, for a copy that runs in another folder: a plain argument that is
// no task number and no address (it has no scheme) and that names a file
// there, or begins with ./ or ../. Anything else is kept as it is (a
// scheme-less address stays an address).
std::vector<std::string> MakeFileArgumentsAbsolute(const std::vector<std::string>& args,
                                                   const std::string& currentFolder);

// What orvane --help prints.
std::string GetCommandLineUsage();

// The message for switches the program does not know; empty when none.
std::string GetUnknownSwitchMessage(const CMyCommandLineInfo& info);
