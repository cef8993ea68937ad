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

bool isHelpSwitch(const std::string& text) { return text == "h" || text == "help" || text == "-help" || text == "?"; }

bool isOwnSwitch(const std::string& text) { return text == "u" || text == "U" || upperCase(text) == kTaskSwitch; }

// A decimal number after optional blanks; 0 when there is none or it does
// not fit an int.
int readTaskNumber(const std::string& text)
{
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return 0;
    return static_cast<int>(value);
}

bool namesRelativeFile(const std::string& text, const std::string& currentFolder)
{
    if (text.empty() || text.front() == '/' || HasUrlScheme(text))
        return false;
    if (text.rfind("./", 0) == 0 || text.rfind("../", 0) == 0)
        return true;
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(currentFolder) / text, error);
}

}  // namespace

CMyCommandLineInfo::CMyCommandLineInfo() = default;

CMyCommandLineInfo::~CMyCommandLineInfo() = default;

void CMyCommandLineInfo::ParseParam(const std::string& param, BOOL bFlag, BOOL)
{
    if (bFlag) {
        m_bExpectTask = FALSE;
        if (param == "u" || param == "U")
            m_bUnregister = TRUE;
        else if (upperCase(param) == kTaskSwitch)
            m_bExpectTask = TRUE;
        else if (isHelpSwitch(param))
            m_bHelp = TRUE;
        else
            m_unknownSwitches.push_back(param);
        return;
    }
    if (m_bExpectTask) {
        m_nTask = readTaskNumber(param);
        m_bExpectTask = FALSE;
        return;
    }
    m_strLocation = param;
}

void ParseCommandLine(const std::vector<std::string>& args, CMyCommandLineInfo& info)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const BOOL bLast = i + 1 == args.size();
        const bool dashed = arg.size() > 1 && arg[0] == '-';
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
        const bool isSwitch = one.m_strLocation.empty();
        const bool isTaskNumber = !isSwitch && walk.m_bExpectTask;
        ParseCommandLine({arg}, walk);
        if (isSwitch || isTaskNumber || !namesRelativeFile(arg, currentFolder)) {
            result.push_back(arg);
            continue;
        }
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
    for (const std::string& text : info.m_unknownSwitches)
        message += " -" + text;
    message += "\nTry 'orvane --help' for the switches it knows.\n";
    return message;
}
