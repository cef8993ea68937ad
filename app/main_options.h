// The program's options record: loaded once at start-up from the profile,
// saved once at exit, edited in place by the options pages and read by every
// view through the application. UI thread only.
#pragma once

#include "app/profile.h"

#include <map>
#include <string>

// The start page of the web navigator until the user sets another.
inline constexpr const char* kDefaultHomePageUrl = "about:blank";  // the product has no start page of its own yet
// The host of the station directory the search asks; empty until the user
// names one (no directory serving result pages of its form is known).
inline constexpr const char* kDefaultDirectoryHost = "";
// Marks a stored proxy password as protected (Base64 of the sealed bytes follows).
inline constexpr const char* kProtectedPasswordPrefix = "Protected:";
// The relay listens on this computer only until the user opens it.
inline constexpr const char* kDefaultRelayBindAddress = "127.0.0.1";
// Size of the buffer QueryInternetExplorerProxy fills, in characters.
inline constexpr size_t kProxyBufferChars = 4096;

class CMainOptions {
public:
    CMainOptions();
    virtual ~CMainOptions();

    // Reads every stored field, then takes over the system proxy when the
    // user has none and re-takes the enabled playlist file types.
    void Load(Profile::CProfileStream* pStream);
    void Save(Profile::CProfileStream* pStream) const;

    int m_bDefaultPlayer = 0;
    int m_bInternalPlayer = 1;
    int m_bExternalPlayer = 0;
    std::string m_strExternalPlayerPath;
    int m_nStreamingBufferSize = 102400;
    int m_nVolume = 16;
    std::string m_strWorkFolder;
    int m_bSeparateFolder = 1;
    int m_bOverwriteTrack = 0;
    int m_bDatetimeFolder = 0;
    int m_bRecognizeTracks = 1;
    std::string m_strClientIdentification;
    int m_bUseRelayPort = 0;
    int m_bAutoReconnect = 1;
    int m_bSearchRelayPort = 0;
    std::string m_strRelayPort;
    // The address the relay listens on ("RelayBindAddress"); the engine reads
    // the stored value when a relay opens.
    std::string m_strRelayBindAddress;
    int m_bUseProxy = 0;
    std::string m_strProxyAddress;
    std::string m_strProxyPort;
    std::string m_strProxyLogin;
    std::string m_strProxyPassword;  // plain in memory, protected in the profile
    std::string m_strHomePageUrl;
    std::string m_strDirectoryHost;  // "DirectoryHost": host[:port] of the search's directory
    std::map<std::string, int> m_mapFileTypes;
    int m_nDisplayType = 1;
    int m_nNewURLAction = 0;
};

// TRUE and the system's proxy ("host:port") in buffer (kProxyBufferChars)
// when one is set in the environment (http_proxy, HTTP_PROXY); FALSE otherwise.
BOOL QueryInternetExplorerProxy(char* buffer);

// The stored form of a proxy password and back. An empty password is stored
// empty; a stored text without the prefix is an earlier plain password.
std::string ProtectPassword(const std::string& password);
std::string UnprotectPassword(const std::string& stored);

// The record folder until the user chooses one: "Orvane" in the desktop's
// music folder (an absolute path).
std::string GetDefaultWorkFolder();
// A stored record folder as an absolute path: the current folder of earlier
// versions (./, .\ or . or nothing) is the default folder, any other
// relative folder is taken in the home folder.
std::string AbsoluteWorkFolder(const std::string& stored);
// Makes the folder with its parents when it is missing; TRUE when it is there.
BOOL MakeWorkFolder(const std::string& folder);
// The folder a folder view or a file dialog opens at: folder when it is an
// absolute path to a folder that is there, else the home folder.
std::string WorkFolderOrHome(const std::string& folder);

// Takes over the shell verb of one playlist type as the start-up does.
void RegisterStartupFileType(const std::string& extension);
