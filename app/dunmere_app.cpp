#include "app/dunmere_app.h"

#include "app/about_dlg.h"
#include "app/app_messages.h"
#include "app/app_paths.h"
#include "app/main_frame.h"
#include "app/registry_work_flow.h"
#include "app/resource.h"

#include "CapturehubLib.h"
#include "ForklineLib.h"
#include "com/runtime.h"
#include "win32/debug.h"

#include <QApplication>
#include <QMessageBox>

#include <algorithm>

namespace {

constexpr int kVolumeScale = 32;
constexpr int kMaxVolume = 31;

}  // namespace

void InitShellResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(orvane);
        return true;
    }();
    (void)done;
}

CDunmereApp* GetDunmereApp() { return dynamic_cast<CDunmereApp*>(AfxGetApp()); }

CDunmereApp::CDunmereApp()
{
    InitShellResources();
    AddCommand(ID_APP_ABOUT, [this] { OnAppAbout(); });
}

CDunmereApp::~CDunmereApp()
{
    // A start-up that ended early still lets the manager go before the rest.
    if (m_pRippersManager) {
        m_pRippersManager->ShutDown();
        m_pRippersManager.Release();
    }
    if (m_bComInitialized)
        CoUninitialize();
}

BOOL CDunmereApp::InitInstance()
{
    m_bComInitialized = SUCCEEDED(CoInitialize(nullptr));

    const HRESULT created = CoCreateInstance(CLSID_RippersManager, nullptr, CLSCTX_ALL, IID_IXStreamRipper,
                                             reinterpret_cast<void**>(&m_pRippersManager));
    if (FAILED(created) || !m_pRippersManager) {
        m_pRippersManager.Release();
        if (!m_bQuiet)
            QMessageBox::critical(nullptr, QStringLiteral("Orvane"), QString::fromUtf8(kNoRippersManagerText));
        return FALSE;
    }

    m_director.LoadLayout(GetProfileStream());
    m_options.Load(GetProfileStream());

    // A stored volume out of the slider's range is taken as its nearest end.
    m_options.m_nVolume = std::clamp(m_options.m_nVolume, 0, kMaxVolume);
    m_pRippersManager->put_Volume(m_options.m_nVolume * kVolumeScale);

    // The equalizer starts from the state its dialog kept last, whether or
    // not the dialog is opened in this run.
    CComPtr<IDispatch> equalizer;
    CComPtr<IXEqulazer> state;
    if (SUCCEEDED(m_pRippersManager->get_Equlazer(&equalizer)) && equalizer &&
        SUCCEEDED(equalizer.QueryInterface(&state)))
        state->Initialize(CComBSTR(GetProgramFolder() + "/eq.xml"));

    auto* frame = new CMainFrame(&m_director);
    frame->setAttribute(Qt::WA_DeleteOnClose);
    m_pMainWnd = frame;

    Profile::CProfileStream* stream = GetProfileStream();
    stream->BeginRead("Settings");
    const int showCmd = stream->ReadInt("wndpl.showCmd", SW_SHOWNORMAL);
    stream->EndRead();
    switch (showCmd) {
    case SW_SHOWMAXIMIZED: frame->showMaximized(); break;
    // A window that was minimised comes back in its normal state.
    default: frame->show(); break;
    }

    std::string version;
    GetProductVersion(version);
    m_director.AddLogEntry("Orvane " + version + " started", LOG_INFO);
    m_director.AddLogEntry("Rippers manager created (Capturehub.RippersManager)", LOG_SUCCESS);

    m_bStartupCompleted = TRUE;
    OutputDebugString("Orvane: start-up completed\n");
    return TRUE;
}

int CDunmereApp::ExitInstance()
{
    if (m_bStartupCompleted) {
        m_director.SaveLayout(GetProfileStream());
        m_options.Save(GetProfileStream());
    }
    if (m_pRippersManager) {
        CComPtr<IXMp3Forkline> forkline;
        if (SUCCEEDED(m_pRippersManager->QueryInterface(IID_IXMp3Forkline, reinterpret_cast<void**>(&forkline))) &&
            forkline) {
            m_pRippersManager.Release();
            forkline->ShutDownEx();
            forkline.Release();
        } else {
            m_pRippersManager->ShutDown();
            m_pRippersManager.Release();
        }
    }
    return CWinApp::ExitInstance();
}

BOOL CDunmereApp::OnIdle(LONG lCount)
{
    // A consumer may unregister itself (or another) during its call.
    const std::vector<IIdleConsumer*> consumers = m_idleConsumers;
    for (IIdleConsumer* consumer : consumers)
        if (std::find(m_idleConsumers.begin(), m_idleConsumers.end(), consumer) != m_idleConsumers.end())
            consumer->OnIdle();
    return CWinApp::OnIdle(lCount);
}

void CDunmereApp::RegisterIdleConsumer(IIdleConsumer* pConsumer)
{
    std::erase(m_idleConsumers, pConsumer);
    m_idleConsumers.push_back(pConsumer);
}

void CDunmereApp::UnregisterIdleConsumer(IIdleConsumer* pConsumer) { std::erase(m_idleConsumers, pConsumer); }

BOOL CDunmereApp::GetProductVersion(std::string& version)
{
    const std::string built = ORVANE_VERSION;
    if (built.empty())
        return FALSE;
    version = built;
    return TRUE;
}

void CDunmereApp::OnAppAbout()
{
    CAboutDlg about(m_pMainWnd.data());
    about.exec();
}

void CDunmereApp::UnregisterFileTypes()
{
    // Every verb the start-up may have taken (its fallbacks included) is
    // given back where a takeover saved the earlier command, and types the
    // program created are removed.
    for (const auto& [extension, enabled] : m_options.m_mapFileTypes) {
        if (!enabled)
            continue;
        CRegistryWorkFlow workFlow;
        bool restored = false;
        for (const char* verb : {"Play", "Open", "Enqueue"}) {
            if (HasBackUpCommand(extension, verb) && workFlow.Register(extension, verb))
                restored = workFlow.Restore() == 0 || restored;
        }
        if (!restored && IsWorkFileType(extension) && workFlow.Register(extension, "Open"))
            workFlow.Restore();
    }
}
