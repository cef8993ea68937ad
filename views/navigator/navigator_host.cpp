#include "views/navigator/navigator_host.h"

#include "app/app_messages.h"
#include "app/dunmere_app.h"

#include "browser/browser_control.h"

#include "com/ptr.h"
#include "com/runtime.h"

#include <QMessageBox>

#include <unistd.h>

namespace {

constexpr const char* kDisableSandboxVariable = "QTWEBENGINE_DISABLE_SANDBOX";

}  // namespace

CNavigatorHost::CNavigatorHost() = default;

CNavigatorHost::~CNavigatorHost() = default;

CMainOptions* CNavigatorHost::GetOptions()
{
    if (CDunmereApp* app = GetDunmereApp())
        return app->GetOptions();
    return &m_defaultOptions;
}

Profile::CProfileStream* CNavigatorHost::GetProfile()
{
    CDunmereApp* app = GetDunmereApp();
    return app ? app->GetProfileStream() : nullptr;
}

void CNavigatorHost::AddLogEntry(const std::string& text, int nKind, BOOL bShowLog)
{
    if (CDunmereApp* app = GetDunmereApp())
        app->GetMainDirector()->AddLogEntry(text, nKind, bShowLog);
}

void CNavigatorHost::SetStatusText(const std::string& text, int nPane)
{
    if (CDunmereApp* app = GetDunmereApp())
        app->GetMainDirector()->SetViewStatusText(VIEW_NAVIGATOR, text, nPane);
}

void CNavigatorHost::SetProgressMode(int nMode, BOOL bManual)
{
    if (CDunmereApp* app = GetDunmereApp())
        app->GetMainDirector()->SetViewProgressMode(VIEW_NAVIGATOR, nMode, bManual);
}

BOOL CNavigatorHost::AddLocation(const std::string& url, const std::string& description, const std::string& trackInfo,
                                 const std::string& genre, const std::string& bitrate, BOOL bApplyNewUrlAction,
                                 int nTrackRecognition)
{
    CDunmereApp* app = GetDunmereApp();
    return app &&
        app->GetMainDirector()->AddLocation(url, description, trackInfo, genre, bitrate, bApplyNewUrlAction,
                                            nTrackRecognition);
}

BOOL CNavigatorHost::RunAddStationDialog(QWidget* pParent, FOUND_STATION& station)
{
    if (m_addStationDialog)
        return m_addStationDialog(pParent, station);
    // The station list's own dialog is not part of the program yet: ask
    // before a found address becomes a station.
    QString text =
        QStringLiteral("Add this address to the station list?\n\n%1").arg(QString::fromStdString(station.url));
    if (!station.description.empty())
        text += QStringLiteral("\n(%1)").arg(QString::fromStdString(station.description));
    const auto answer = QMessageBox::question(pParent, QStringLiteral("Add Location"), text,
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    return answer == QMessageBox::Yes ? TRUE : FALSE;
}

HRESULT CNavigatorHost::CreateBrowserControl(QWidget* pParent, IUnknown** ppControl)
{
    // The engine's sandbox cannot run as root, and the engine ends the whole
    // process when it finds itself there with the sandbox on: it is turned
    // off before the engine starts, once, and the log says so.
    static bool s_bEngineReady = false;
    if (!s_bEngineReady) {
        s_bEngineReady = true;
        const bool sandboxOff = qEnvironmentVariableIsSet(kDisableSandboxVariable) ||
            qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QStringLiteral("--no-sandbox"));
        if (geteuid() == 0 && !sandboxOff) {
            qputenv(kDisableSandboxVariable, "1");
            AddLogEntry(kNoSandboxAsRootText, LOG_NOTE, FALSE);
        }
    }
    return browser::CreateWebBrowserControl(pParent, ppControl);
}

HRESULT CNavigatorHost::CreatePageAnalyzer(IHtmlParser** ppParser)
{
    if (!ppParser)
        return E_POINTER;
    *ppParser = nullptr;
    // Any class context the class is registered with, as the navigator asks.
    return ::CoCreateInstance(CLSID_HtmlParser, nullptr, CLSCTX_ALL, IID_IHtmlParser,
                              reinterpret_cast<void**>(ppParser));
}
