#include "app/main_options.h"
#include "app/profile.h"

#include "registry_helpers.h"
#include "support/temp_dir.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <utility>

namespace {

// Each test starts from an empty profile, no system proxy and all file types
// disabled in the profile (so loading does not touch associations) unless it
// says otherwise.
class MainOptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("http_proxy");
        unsetenv("HTTP_PROXY");
    }
    void disableFileTypes()
    {
        for (const char* type : {".asf", ".asx", ".m3u", ".pls", ".ram"})
            setDword(HKEY_CURRENT_USER, kOptions, type, 0);
    }
    Profile::CProfileManager manager_;
    Profile::CProfileStream* stream_ = manager_.GetStream();
};

TEST_F(MainOptions, EmptyProfileGivesTheDefaults)
{
    disableFileTypes();
    CMainOptions options;
    options.Load(stream_);
    EXPECT_EQ(options.m_bDefaultPlayer, 0);
    EXPECT_EQ(options.m_bInternalPlayer, 1);
    EXPECT_EQ(options.m_bExternalPlayer, 0);
    EXPECT_EQ(options.m_strExternalPlayerPath, "");
    EXPECT_EQ(options.m_nStreamingBufferSize, 102400);
    EXPECT_EQ(options.m_nVolume, 16);
    EXPECT_EQ(options.m_strWorkFolder, GetDefaultWorkFolder());
    EXPECT_EQ(options.m_bSeparateFolder, 1);
    EXPECT_EQ(options.m_bOverwriteTrack, 0);
    EXPECT_EQ(options.m_bDatetimeFolder, 0);
    EXPECT_EQ(options.m_bRecognizeTracks, 1);
    EXPECT_EQ(options.m_strClientIdentification, "XMMS/1.2.5");
    EXPECT_EQ(options.m_bUseRelayPort, 0);
    EXPECT_EQ(options.m_bAutoReconnect, 1);
    EXPECT_EQ(options.m_bSearchRelayPort, 0);
    EXPECT_EQ(options.m_strRelayPort, "8000");
    EXPECT_EQ(options.m_bUseProxy, 0);
    EXPECT_EQ(options.m_strProxyAddress, "");
    EXPECT_EQ(options.m_strProxyPort, "");
    EXPECT_EQ(options.m_strProxyLogin, "");
    EXPECT_EQ(options.m_strProxyPassword, "");
    EXPECT_EQ(options.m_strHomePageUrl, kDefaultHomePageUrl);
    EXPECT_EQ(options.m_strDirectoryHost, "");
    EXPECT_EQ(options.m_nDisplayType, 1);
    EXPECT_EQ(options.m_nNewURLAction, 0);
    // Walked in byte order of the extensions.
    std::string order;
    for (const auto& [extension, enabled] : options.m_mapFileTypes)
        order += extension;
    EXPECT_EQ(order, ".asf.asx.m3u.pls.ram");
}

TEST_F(MainOptions, SettingsSurviveARestart)
{
    disableFileTypes();
    {
        CMainOptions options;
        options.Load(stream_);
        options.m_bDefaultPlayer = 1;
        options.m_strExternalPlayerPath = "/usr/bin/mpv";
        options.m_nStreamingBufferSize = 65536;
        options.m_nVolume = 31;
        options.m_strWorkFolder = "/home/user/Music/Radio";
        options.m_bDatetimeFolder = 1;
        options.m_strClientIdentification = "Orvane/1.0";
        options.m_strRelayPort = "8010";
        options.m_bSearchRelayPort = 1;
        options.m_strProxyAddress = "cache.local";
        options.m_strProxyPort = "3128";
        options.m_strProxyLogin = "me";
        options.m_strProxyPassword = "pa ss:wörd";
        options.m_strHomePageUrl = "http://127.0.0.1/start";
        options.m_strDirectoryHost = "127.0.0.1:8080";
        options.m_mapFileTypes[".pls"] = 0;
        options.m_nDisplayType = 2;
        options.m_nNewURLAction = 3;
        options.Save(stream_);
    }
    // The password is never stored in the clear.
    auto stored = getString(HKEY_CURRENT_USER, kOptions, "ProxyPassword");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->rfind(kProtectedPasswordPrefix, 0), 0u);
    EXPECT_EQ(stored->find("wörd"), std::string::npos);
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, kOptions, "Volume"), 31u);

    Profile::CProfileManager restarted;
    CMainOptions options;
    options.Load(restarted.GetStream());
    EXPECT_EQ(options.m_bDefaultPlayer, 1);
    EXPECT_EQ(options.m_strExternalPlayerPath, "/usr/bin/mpv");
    EXPECT_EQ(options.m_nStreamingBufferSize, 65536);
    EXPECT_EQ(options.m_nVolume, 31);
    EXPECT_EQ(options.m_strWorkFolder, "/home/user/Music/Radio");
    EXPECT_EQ(options.m_bDatetimeFolder, 1);
    EXPECT_EQ(options.m_strClientIdentification, "Orvane/1.0");
    EXPECT_EQ(options.m_strRelayPort, "8010");
    EXPECT_EQ(options.m_bSearchRelayPort, 1);
    EXPECT_EQ(options.m_strProxyAddress, "cache.local");
    EXPECT_EQ(options.m_strProxyPort, "3128");
    EXPECT_EQ(options.m_strProxyLogin, "me");
    EXPECT_EQ(options.m_strProxyPassword, "pa ss:wörd");
    EXPECT_EQ(options.m_strHomePageUrl, "http://127.0.0.1/start");
    EXPECT_EQ(options.m_strDirectoryHost, "127.0.0.1:8080");
    EXPECT_EQ(options.m_mapFileTypes[".pls"], 0);
    EXPECT_EQ(options.m_nDisplayType, 2);
    EXPECT_EQ(options.m_nNewURLAction, 3);
}

TEST_F(MainOptions, MissingOrWrongTypedValuesFallBackWithoutLosingTheRest)
{
    disableFileTypes();
    setDword(HKEY_CURRENT_USER, kOptions, "Volume", 7);
    setString(HKEY_CURRENT_USER, kOptions, "StreamingBufferSize", "lots");  // string for a number
    setDword(HKEY_CURRENT_USER, kOptions, "ClientIdentification", 5);  // number for a string
    const BYTE twoBytes[2] = {1, 2};
    setRaw(HKEY_CURRENT_USER, kOptions, "DisplayType", REG_BINARY, twoBytes, 2);  // neither
    setString(HKEY_CURRENT_USER, kOptions, "RelayPort", "9000");

    CMainOptions options;
    options.Load(stream_);
    EXPECT_EQ(options.m_nVolume, 7);
    EXPECT_EQ(options.m_nStreamingBufferSize, 102400);
    EXPECT_EQ(options.m_strClientIdentification, "XMMS/1.2.5");
    EXPECT_EQ(options.m_nDisplayType, 1);
    EXPECT_EQ(options.m_strRelayPort, "9000");
}

TEST_F(MainOptions, TakesOverTheSystemProxyOnlyWhenTheUserHasNone)
{
    struct Case {
        const char* proxy;
        int useProxy;
        const char* address;
        const char* port;
        int expectUse;
        const char* expectAddress;
        const char* expectPort;
    };
    const Case cases[] = {
        {"proxy:8080", 0, "", "", 1, "proxy", "8080"},
        {"http://user:secret@proxy.lan:3128/", 0, "", "", 1, "proxy.lan", "3128"},
        {"http=one:80;https=two:443", 0, "", "", 1, "one", "80;https=two:443"},
        {"proxy:8080", 1, "", "", 1, "", ""},  // the user chose a proxy
        {"proxy:8080", 0, "mine", "1080", 0, "mine", "1080"},  // the user has one
        {nullptr, 0, "", "", 0, "", ""},  // the system has none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proxy ? c.proxy : "(none)");
        if (c.proxy)
            setenv("http_proxy", c.proxy, 1);
        else
            unsetenv("http_proxy");
        disableFileTypes();
        setDword(HKEY_CURRENT_USER, kOptions, "UseProxy", c.useProxy);
        setString(HKEY_CURRENT_USER, kOptions, "ProxyAddress", c.address);
        setString(HKEY_CURRENT_USER, kOptions, "ProxyPort", c.port);
        CMainOptions options;
        options.Load(stream_);
        EXPECT_EQ(options.m_bUseProxy, c.expectUse);
        EXPECT_EQ(options.m_strProxyAddress, c.expectAddress);
        EXPECT_EQ(options.m_strProxyPort, c.expectPort);
    }
    // A first start's takeover is written at exit.
    setenv("http_proxy", "proxy:8080", 1);
    RegDeleteTree(HKEY_CURRENT_USER, "Software\\Quellix\\Orvane");
    disableFileTypes();
    CMainOptions options;
    options.Load(stream_);
    options.Save(stream_);
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, kOptions, "UseProxy"), 1u);
    EXPECT_EQ(getString(HKEY_CURRENT_USER, kOptions, "ProxyAddress"), "proxy");
    EXPECT_EQ(getString(HKEY_CURRENT_USER, kOptions, "ProxyPort"), "8080");
}

TEST_F(MainOptions, PlainStoredPasswordIsUsedAndWrittenBackProtected)
{
    disableFileTypes();
    setString(HKEY_CURRENT_USER, kOptions, "ProxyPassword", "old plain");
    CMainOptions options;
    options.Load(stream_);
    EXPECT_EQ(options.m_strProxyPassword, "old plain");
    options.Save(stream_);
    auto stored = getString(HKEY_CURRENT_USER, kOptions, "ProxyPassword");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->rfind(kProtectedPasswordPrefix, 0), 0u);
    EXPECT_EQ(UnprotectPassword(*stored), "old plain");
}

TEST_F(MainOptions, PasswordThatCannotBeUnprotectedReadsEmpty)
{
    EXPECT_EQ(ProtectPassword(""), "");
    EXPECT_EQ(UnprotectPassword(""), "");
    EXPECT_EQ(UnprotectPassword(std::string(kProtectedPasswordPrefix) + "bm90IHNlYWxlZA=="), "");
    EXPECT_EQ(UnprotectPassword(std::string(kProtectedPasswordPrefix) + "***"), "");
}

TEST(WorkFolderOrHome, OnlyAnAbsolutePathToAFolderThatIsThereIsOpened)
{
    orvane::test::TempDir dir;
    const std::string file = dir.file("not a folder");
    std::ofstream(file) << "x";
    const std::string home = QDir::homePath().toStdString();
    const std::pair<std::string, std::string> cases[] = {
        {dir.path(), dir.path()},
        {dir.path() + "/missing", home},
        {file, home},
        {"Music", home},
        {"./Music", home},
        {"", home},
    };
    for (const auto& [folder, opened] : cases)
        EXPECT_EQ(WorkFolderOrHome(folder), opened) << folder;
}

TEST(ProfileStream, SectionsAreScopedAndValuesTyped)
{
    Profile::CRegistryStream stream;
    EXPECT_TRUE(stream.BeginWrite("First"));
    EXPECT_TRUE(stream.WriteString("Name", "value"));
    EXPECT_TRUE(stream.Write("Other", "second"));
    EXPECT_TRUE(stream.WriteInt("Count", -5));
    stream.EndWrite();
    // Without a current section nothing is written.
    EXPECT_FALSE(stream.WriteInt("Count", 1));

    stream.BeginRead("First");
    EXPECT_EQ(stream.ReadString("Name", "x"), "value");
    EXPECT_EQ(stream.Read("Other", "x"), "second");
    EXPECT_EQ(stream.ReadInt("Count", 0), -5);
    EXPECT_EQ(stream.ReadInt("Name", 42), 42);
    EXPECT_EQ(stream.ReadString("Count", "text"), "text");
    stream.EndRead();
    stream.BeginRead("Second");
    EXPECT_EQ(stream.ReadString("Name", "default"), "default");
    stream.EndRead();
    EXPECT_EQ(getString(HKEY_CURRENT_USER, "Software\\Quellix\\Orvane\\First", "Name"), "value");
}

}  // namespace
