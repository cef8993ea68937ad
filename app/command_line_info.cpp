/*
 * Turns the argument list into the fields of CMyCommandLineInfo and builds the texts for help and
 * unknown switches. ParseCommandLine decides for each argument whether it is a switch and hands it
 * to ParseParam, which notes a task switch in m_bExpectTask so that the next argument is read as
 * its number. Because of that flag the arguments must arrive in their order.
 * MakeFileArgumentsAbsolute uses the same parser to tell files from switches and task numbers.
 */
#include "app/command_line_info.h"

#include "app/station_address.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr const char* kTaskSwitch = "TASK";

std::string upperCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// One dash has been stripped already, so "--help" arrives here as "-help".
bool isHelpSwitch(const std::string& text) { return text == "h" || text == "help" || text == "-help" || text == "?"; }

bool isOwnSwitch(const std::string& text) { return text == "u" || text == "U" || upperCase(text) == kTaskSwitch; }

// A task number: decimal digits alone, from 1 to the largest int, blanks
// around them allowed; 0 for anything else.
int readTaskNumber(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t");
    const size_t end = text.find_last_not_of(" \t");
    if (begin == std::string::npos)
        return 0;
    const std::string digits = text.substr(begin, end - begin + 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    // strtol reports overflow through errno but does not clear it on success, so it is reset
    // first. 2147483648 is refused by the INT_MAX test where long has 64 bits and by ERANGE where
    // it has 32.
    errno = 0;
    const long value = std::strtol(digits.c_str(), nullptr, 10);
    if (errno == ERANGE || value > INT_MAX)
        return 0;
    return static_cast<int>(value);
}

constexpr const char* kTaskNumberMissing = "-task: a task number must follow";

bool namesRelativeFile(const std::string& text, const std::string& currentFolder)
{
    if (text.empty() || text.front() == '/' || HasUrlScheme(text))
        return false;
    if (text.rfind("./", 0) == 0 || text.rfind("../", 0) == 0)
        return true;
    std::error_code error;
    // With an error_code the test does not throw; a path that can't be checked counts as no file.
    return std::filesystem::exists(std::filesystem::path(currentFolder) / text, error);
}

}  // namespace

CMyCommandLineInfo::CMyCommandLineInfo() = default;

CMyCommandLineInfo::~CMyCommandLineInfo() = default;

void CMyCommandLineInfo::ParseParam(const std::string& param, BOOL bFlag, BOOL bLast)
{
    if (bFlag) {
        // A switch where the number was due leaves the task without one: "-task -u" records the
        // problem and still sets m_bUnregister.
        if (m_bExpectTask)
            m_strTaskProblem = kTaskNumberMissing;
        m_bExpectTask = FALSE;
        if (param == "u" || param == "U")
            m_bUnregister = TRUE;
        else if (upperCase(param) == kTaskSwitch)
            m_bExpectTask = TRUE;
        else if (isHelpSwitch(param))
            m_bHelp = TRUE;
        else
            m_unknownSwitches.push_back(param);
        if (m_bExpectTask && bLast)
            m_strTaskProblem = kTaskNumberMissing;
        return;
    }
    if (m_bExpectTask) {
        m_nTask = readTaskNumber(param);
        if (m_nTask == 0)
            m_strTaskProblem = "-task " + param + ": \"" + param + "\" is not a task number";
        m_bExpectTask = FALSE;
        return;
    }
    // Of several plain arguments the last one stays.
    m_strLocation = param;
}

void ParseCommandLine(const std::vector<std::string>& args, CMyCommandLineInfo& info)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const BOOL bLast = i + 1 == args.size();
        // A negative number after the task switch is its (bad) argument, not a switch.
        const bool negativeTask = info.m_bExpectTask && arg.size() > 1 && arg[0] == '-' &&
            arg.find_first_not_of("0123456789", 1) == std::string::npos;
        // A lone "-" is too short for a switch and is taken as a plain argument.
        const bool dashed = arg.size() > 1 && arg[0] == '-' && !negativeTask;
        const bool slashed = arg.size() > 1 && arg[0] == '/' && isOwnSwitch(arg.substr(1));
        if (dashed || slashed)
            info.ParseParam(arg.substr(1), TRUE, bLast);
        else
            info.ParseParam(arg, FALSE, bLast);
    }
}

std::vector<std::string> MakeFileArgumentsAbsolute(const std::vector<std::string>& args,
                                                   const std::string& currentFolder)
{
    std::vector<std::string> result;
    CMyCommandLineInfo walk;
    for (const std::string& arg : args) {
        CMyCommandLineInfo one;
        ParseCommandLine({arg}, one);
        // Parsed by itself, a plain argument lands in m_strLocation; a switch or an empty argument
        // leaves it empty.
        const bool isSwitch = one.m_strLocation.empty();
        // Read before walk parses this argument, as that clears the flag: in "-task 5" the 5 is
        // kept even if a file named 5 exists.
        const bool isTaskNumber = !isSwitch && walk.m_bExpectTask;
        ParseCommandLine({arg}, walk);
        if (isSwitch || isTaskNumber || !namesRelativeFile(arg, currentFolder)) {
            result.push_back(arg);
            continue;
        }
        // "../a.m3u" from /music/new becomes /music/a.m3u; the dots are folded in the text alone,
        // without following links.
        result.push_back((std::filesystem::path(currentFolder) / arg).lexically_normal().string());
    }
    return result;
}

std::string GetCommandLineUsage()
{
    return "Usage: orvane [SWITCH] [PLAYLIST-FILE | STREAM-ADDRESS]\n"
           "Plays and records Internet radio. A playlist file (.m3u, .pls, .asx, .asf, .ram) or a stream\n"
           "address is added to the station list; when Orvane runs already, it gets them.\n"
           "\n"
           "  -task N     run scheduled task N (also /task N)\n"
           "  -u          give the playlist file types back to the programs that had them, then exit (also /u)\n"
           "  -h, --help  show this help and exit\n";
}

std::string GetUnknownSwitchMessage(const CMyCommandLineInfo& info)
{
    if (info.m_unknownSwitches.empty())
        return {};
    std::string message = "orvane: unknown switch";
    message += info.m_unknownSwitches.size() > 1 ? "es" : "";
    // The switches were stored without their first dash, so it is put back: "--foo" was kept as
    // "-foo".
    for (const std::string& text : info.m_unknownSwitches)
        message += " -" + text;
    message += "\nTry 'orvane --help' for the switches it knows.\n";
    return message;
}
