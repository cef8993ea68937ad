#include "app/main_options.h"

#include "app/registry_work_flow.h"

#include "dpapi/dpapi.h"
#include "win32/debug.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kSection = "Options";
constexpr const char* kDefaultClientIdentification = "XMMS/1.2.5";
constexpr const char* kDefaultRelayPort = "8000";

// "scheme://user:password@host:port/path" -> "host:port".
std::string proxyHostAndPort(std::string text)
{
    size_t scheme = text.find("://");
    if (scheme != std::string::npos)
        text = text.substr(scheme + 3);
    size_t path = text.find('/');
    if (path != std::string::npos)
        text = text.substr(0, path);
    size_t credentials = text.rfind('@');
    if (credentials != std::string::npos)
        text = text.substr(credentials + 1);
    return text;
}

}  // namespace

BOOL QueryInternetExplorerProxy(char* buffer)
{
    for (const char* name : {"http_proxy", "HTTP_PROXY"}) {
        const char* value = std::getenv(name);
        if (!value || !*value)
            continue;
        const std::string proxy = proxyHostAndPort(value);
        if (proxy.empty())
            continue;
        std::strncpy(buffer, proxy.c_str(), kProxyBufferChars - 1);
        buffer[kProxyBufferChars - 1] = '\0';
        return TRUE;
    }
    return FALSE;
}

std::string ProtectPassword(const std::string& password)
{
    if (password.empty())
        return {};
    std::string plain = password;
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(plain.data())}, out{};
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        // Never fall back to storing it in the clear.
        OutputDebugString("     ERROR: <ProtectPassword> the proxy password could not be protected\n");
        return {};
    }
    QByteArray sealed(reinterpret_cast<const char*>(out.pbData), static_cast<qsizetype>(out.cbData));
    CryptMemFree(out.pbData);
    return kProtectedPasswordPrefix + sealed.toBase64().toStdString();
}

std::string UnprotectPassword(const std::string& stored)
{
    const size_t prefixLength = std::strlen(kProtectedPasswordPrefix);
    if (stored.compare(0, prefixLength, kProtectedPasswordPrefix) != 0)
        return stored;
    QByteArray sealed = QByteArray::fromBase64(QByteArray::fromStdString(stored.substr(prefixLength)));
    DATA_BLOB in{static_cast<DWORD>(sealed.size()), reinterpret_cast<BYTE*>(sealed.data())}, out{};
    if (sealed.isEmpty() ||
        !CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return {};
    std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
    CryptMemFree(out.pbData);
    return plain;
}

std::string GetDefaultWorkFolder()
{
    QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (music.isEmpty())
        music = QDir::home().filePath(QStringLiteral("Music"));
    return QDir::cleanPath(QDir(music).absoluteFilePath(QStringLiteral("Orvane"))).toStdString();
}

std::string AbsoluteWorkFolder(const std::string& stored)
{
    if (stored.empty() || stored == "." || stored == "./" || stored == ".\\")
        return GetDefaultWorkFolder();
    if (stored.front() == '/')
        return stored;
    return QDir::cleanPath(QDir::home().absoluteFilePath(QString::fromStdString(stored))).toStdString();
}

BOOL MakeWorkFolder(const std::string& folder)
{
    return !folder.empty() && QDir().mkpath(QString::fromStdString(folder));
}

std::string WorkFolderOrHome(const std::string& folder)
{
    if (folder.empty() || folder.front() != '/' || !QFileInfo(QString::fromStdString(folder)).isDir())
        return QDir::homePath().toStdString();
    return folder;
}

void RegisterStartupFileType(const std::string& extension)
{
    CRegistryWorkFlow workFlow;
    if (extension == ".asx" || extension == ".ram" || extension == ".asf") {
        workFlow.Register(extension, "Open");
        return;
    }
    for (const char* verb : {"Play", "Open", "Enqueue"})
        if (workFlow.Register(extension, verb))
            return;
}

CMainOptions::CMainOptions()
    : m_strWorkFolder(GetDefaultWorkFolder()),
      m_strClientIdentification(kDefaultClientIdentification),
      m_strRelayPort(kDefaultRelayPort),
      m_strRelayBindAddress(kDefaultRelayBindAddress),
      m_strHomePageUrl(kDefaultHomePageUrl),
      m_strDirectoryHost(kDefaultDirectoryHost),
      m_mapFileTypes{{".m3u", 1}, {".pls", 1}, {".ram", 1}, {".asx", 1}, {".asf", 1}}
{
}

CMainOptions::~CMainOptions() = default;

void CMainOptions::Load(Profile::CProfileStream* pStream)
{
    pStream->BeginRead(kSection);
    m_strExternalPlayerPath = pStream->ReadString("ExternalPlayerPath", "");
    m_bExternalPlayer = pStream->ReadInt("ExternalPlayer", 0);
    m_bInternalPlayer = pStream->ReadInt("InternalPlayer", 1);
    m_bDefaultPlayer = pStream->ReadInt("DefaultPlayer", 0);
    m_nStreamingBufferSize = pStream->ReadInt("StreamingBufferSize", 102400);
    m_nVolume = pStream->ReadInt("Volume", 16);
    pStream->EndRead();

    pStream->BeginRead(kSection);
    m_strWorkFolder = AbsoluteWorkFolder(pStream->ReadString("WorkFolder", ""));
    m_bOverwriteTrack = pStream->ReadInt("OverwriteTrack", 0);
    m_bRecognizeTracks = pStream->ReadInt("RecognizeTracks", 1);
    m_bSeparateFolder = pStream->ReadInt("SeparateFolder", 1);
    m_bDatetimeFolder = pStream->ReadInt("DatetimeFolder", 0);
    pStream->EndRead();

    pStream->BeginRead(kSection);
    m_strClientIdentification = pStream->ReadString("ClientIdentification", kDefaultClientIdentification);
    m_strRelayPort = pStream->ReadString("RelayPort", kDefaultRelayPort);
    m_strRelayBindAddress = pStream->ReadString("RelayBindAddress", kDefaultRelayBindAddress);
    m_bUseRelayPort = pStream->ReadInt("UseRelayPort", 0);
    m_bSearchRelayPort = pStream->ReadInt("SearchRelayPort", 0);
    m_bUseProxy = pStream->ReadInt("UseProxy", 0);
    m_strProxyAddress = pStream->ReadString("ProxyAddress", "");
    m_strProxyPort = pStream->ReadString("ProxyPort", "");
    m_strProxyLogin = pStream->ReadString("ProxyLogin", "");
    m_strProxyPassword = UnprotectPassword(pStream->ReadString("ProxyPassword", ""));
    m_strHomePageUrl = pStream->ReadString("HomePageUrl", kDefaultHomePageUrl);
    m_strDirectoryHost = pStream->ReadString("DirectoryHost", kDefaultDirectoryHost);
    pStream->EndRead();

    char proxy[kProxyBufferChars] = {};
    if (QueryInternetExplorerProxy(proxy) && !m_bUseProxy && (m_strProxyAddress.empty() || m_strProxyPort.empty())) {
        std::string text = proxy;
        size_t equals = text.find('=');
        if (equals != std::string::npos)
            text = text.substr(equals + 1);
        m_strProxyAddress.clear();
        m_strProxyPort.clear();
        m_bUseProxy = 1;
        size_t colon = text.find(':');
        m_strProxyAddress = text.substr(0, colon);
        if (colon != std::string::npos)
            m_strProxyPort = text.substr(colon + 1);
    }

    pStream->BeginRead(kSection);
    for (auto& [extension, enabled] : m_mapFileTypes) {
        enabled = pStream->ReadInt(extension, 1);
        if (enabled)
            RegisterStartupFileType(extension);
    }
    pStream->EndRead();

    pStream->BeginRead(kSection);
    m_nDisplayType = pStream->ReadInt("DisplayType", 1);
    m_nNewURLAction = pStream->ReadInt("NewURLAction", 0);
    pStream->EndRead();
}

void CMainOptions::Save(Profile::CProfileStream* pStream) const
{
    pStream->BeginWrite(kSection);
    pStream->WriteString("ExternalPlayerPath", m_strExternalPlayerPath);
    pStream->WriteInt("ExternalPlayer", m_bExternalPlayer);
    pStream->WriteInt("InternalPlayer", m_bInternalPlayer);
    pStream->WriteInt("DefaultPlayer", m_bDefaultPlayer);
    pStream->WriteInt("StreamingBufferSize", m_nStreamingBufferSize);
    pStream->WriteInt("Volume", m_nVolume);
    pStream->EndWrite();

    pStream->BeginWrite(kSection);
    pStream->WriteString("WorkFolder", m_strWorkFolder);
    pStream->WriteInt("SeparateFolder", m_bSeparateFolder);
    pStream->WriteInt("OverwriteTrack", m_bOverwriteTrack);
    pStream->WriteInt("RecognizeTracks", m_bRecognizeTracks);
    pStream->WriteInt("DatetimeFolder", m_bDatetimeFolder);
    pStream->EndWrite();

    pStream->BeginWrite(kSection);
    pStream->WriteString("ClientIdentification", m_strClientIdentification);
    pStream->WriteString("RelayPort", m_strRelayPort);
    pStream->WriteString("RelayBindAddress", m_strRelayBindAddress);
    pStream->WriteInt("UseRelayPort", m_bUseRelayPort);
    pStream->WriteInt("SearchRelayPort", m_bSearchRelayPort);
    pStream->WriteInt("UseProxy", m_bUseProxy);
    pStream->WriteString("ProxyAddress", m_strProxyAddress);
    pStream->WriteString("ProxyPort", m_strProxyPort);
    pStream->WriteString("ProxyLogin", m_strProxyLogin);
    pStream->WriteString("ProxyPassword", ProtectPassword(m_strProxyPassword));
    pStream->WriteString("HomePageUrl", m_strHomePageUrl);
    pStream->WriteString("DirectoryHost", m_strDirectoryHost);
    pStream->EndWrite();

    pStream->BeginWrite(kSection);
    for (const auto& [extension, enabled] : m_mapFileTypes)
        pStream->WriteInt(extension, enabled);
    pStream->EndWrite();

    pStream->BeginWrite(kSection);
    pStream->WriteInt("DisplayType", m_nDisplayType);
    pStream->WriteInt("NewURLAction", m_nNewURLAction);
    pStream->EndWrite();
}
