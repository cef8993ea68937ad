#include "app/dunmere_app.h"

#include "app/about_dlg.h"
#include "app/app_messages.h"
#include "app/app_paths.h"
#include "app/desktop_entry.h"
#include "app/desktop_file_types.h"
#include "app/dialog_look.h"
#include "app/extract_urls.h"
#include "app/focus_mark.h"
#include "app/main_frame.h"
#include "app/options_dlg.h"
#include "app/registry_work_flow.h"
#include "app/resource.h"
#include "app/shell_command.h"
#include "app/single_instance.h"
#include "app/splash_wnd.h"
#include "app/tip_dlg.h"

#include "CapturehubLib.h"
#include "ForklineLib.h"
#include "com/runtime.h"
#include "win32/debug.h"

#include <QApplication>
#include <QMessageBox>

#include <algorithm>
#include <cstdio>
#include <filesystem>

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
    InstallDialogLook();
    InstallFocusMarkStyle();
    AddCommand(ID_APP_ABOUT, [this] { OnAppAbout(); });
    m_director.RegisterOptionsDialog(&RunOptionsDialog);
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
    ParseCommandLine(m_args, m_cmdInfo);
    if (!CheckTaskArgument() || !CheckSingleInstance(m_args))
        return FALSE;
    // A start that runs a scheduled task goes unattended: no splash, tip or
    // message box may hold the task back.
    if (m_cmdInfo.m_nTask != 0) {
        m_bInteractiveStart = FALSE;
        m_bQuiet = TRUE;
    }
    if (m_cmdInfo.m_bUnregister) {
        UnregisterFileTypes();
        return FALSE;
    }
    if (!m_cmdInfo.m_strLocation.empty() && !OpenCommandLineFile())
        return FALSE;
    // A tool window of its own, so the splash gets no task-bar button.
    CSplashWnd::EnableSplash(m_bInteractiveStart);
    CSplashWnd::ShowSplash(nullptr);

    m_bComInitialized = SUCCEEDED(CoInitialize(nullptr));

    const HRESULT created = CoCreateInstance(CLSID_RippersManager, nullptr, CLSCTX_ALL, IID_IXStreamRipper,
                                             reinterpret_cast<void**>(&m_pRippersManager));
    if (FAILED(created) || !m_pRippersManager) {
        m_pRippersManager.Release();
        if (!m_bQuiet)
            QMessageBox::critical(nullptr, QStringLiteral("Orvane"), QString::fromUtf8(kNoRippersManagerText));
        else
            std::fprintf(stderr, "%s\n", kNoRippersManagerText);
        return FALSE;
    }

    m_director.LoadLayout(GetProfileStream());
    m_options.Load(GetProfileStream());
    // The default record folder is made at the first start, so the free
    // space shown is that of the disk the recordings go to.
    if (m_options.m_strWorkFolder == GetDefaultWorkFolder() && !MakeWorkFolder(m_options.m_strWorkFolder))
        Note("Cannot make the record folder " + m_options.m_strWorkFolder, LOG_ERROR);

    // A stored volume out of the slider's range is taken as its nearest end.
    m_options.m_nVolume = std::clamp(m_options.m_nVolume, 0, kMaxVolume);
    m_pRippersManager->put_Volume(m_options.m_nVolume * kVolumeScale);

    // The equalizer starts from the state its dialog kept last, whether or
    // not the dialog is opened in this run.
    CComPtr<IDispatch> equalizer;
    CComPtr<IXEqulazer> state;
    if (SUCCEEDED(m_pRippersManager->get_Equlazer(&equalizer)) && equalizer &&
        SUCCEEDED(equalizer.QueryInterface(&state)))
        state->Initialize(CComBSTR(GetUserFilesFolder() + "/eq.xml"));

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
    for (const auto& [text, kind] : m_startupNotes)
        m_director.AddLogEntry(text, kind);
    m_startupNotes.clear();

    m_bStartupCompleted = TRUE;
    OutputDebugString("Orvane: start-up completed\n");
    ShowTipAtStartup();
    if (m_cmdInfo.m_nTask != 0)
        m_director.ExecuteTask(m_cmdInfo.m_nTask);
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
    m_pInstanceChannel.reset();
    const int exitCode = CWinApp::ExitInstance();
    return m_nStartupExitCode ? m_nStartupExitCode : exitCode;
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

BOOL CDunmereApp::CheckSingleInstance(const std::vector<std::string>& args)
{
    m_pInstanceChannel = std::make_unique<CInstanceChannel>(
        [this](const std::vector<std::string>& passed) { ProcessPassedArguments(passed); });
    // The running copy may sit in another folder: files named relative to
    // this one go over as absolute paths.
    std::error_code error;
    const std::string here = std::filesystem::current_path(error).string();
    switch (m_pInstanceChannel->Open(error ? args : MakeFileArgumentsAbsolute(args, here))) {
    case CInstanceChannel::Outcome::First:
    case CInstanceChannel::Outcome::Alone: return TRUE;
    case CInstanceChannel::Outcome::HandedOver: break;
    case CInstanceChannel::Outcome::NoAnswer:
    case CInstanceChannel::Outcome::Refused:
        std::fprintf(stderr, "%s\n", m_pInstanceChannel->GetProblem().c_str());
        m_nStartupExitCode = 1;
        break;
    }
    m_pInstanceChannel.reset();
    return FALSE;
}

BOOL CDunmereApp::CheckTaskArgument()
{
    // Said on stderr, which a timer's journal keeps, whether this copy runs
    // or hands the arguments over; the running copy's log says it too.
    const std::string& problem = m_cmdInfo.m_strTaskProblem;
    if (!problem.empty()) {
        std::fprintf(stderr, "orvane: %s\n", problem.c_str());
        Note(problem, LOG_ERROR);
    }
    if (m_cmdInfo.m_nTask == 0 || !m_taskLookup || m_taskLookup(m_cmdInfo.m_nTask) != false)
        return TRUE;
    // A timer left by a removed entry, or one read with another set of the
    // user's files: nothing to run here or in a running copy.
    std::fprintf(stderr, "orvane: %s\n", NoScheduledTaskText(m_cmdInfo.m_nTask).c_str());
    m_nStartupExitCode = 1;
    return FALSE;
}

void CDunmereApp::BringMainWindowToFront()
{
    QWidget* window = m_pMainWnd.data();
    if (!window)
        return;
    if (window->isMinimized())
        window->showNormal();
    else if (!window->isVisible())
        window->show();
    window->raise();
    window->activateWindow();
}

void CDunmereApp::ProcessPassedArguments(const std::vector<std::string>& args)
{
    BringMainWindowToFront();
    // The same reading as at start: a switch is a whole argument, never a
    // piece of an address or a file name.
    CMyCommandLineInfo passed;
    ParseCommandLine(args, passed);
    if (!passed.m_strTaskProblem.empty())
        m_director.AddLogEntry(passed.m_strTaskProblem, LOG_ERROR);
    if (passed.m_nTask != 0) {
        m_cmdInfo.m_nTask = passed.m_nTask;
        m_director.ExecuteTask(passed.m_nTask);
        return;
    }
    m_director.ShowRadioView();
    if (passed.m_strLocation.empty())
        return;
    if (OpenPassedFile(passed.m_strLocation))
        m_director.ImportList(passed.m_strLocation);
}

BOOL CDunmereApp::OpenCommandLineFile() { return CheckLocation(m_cmdInfo.m_strLocation); }

BOOL CDunmereApp::OpenPassedFile(const std::string& text) { return CheckLocation(text); }

BOOL CDunmereApp::CheckLocation(const std::string& text)
{
    m_cmdInfo.m_pUrls = std::make_unique<std::vector<std::string>>();
    std::vector<std::string>& urls = *m_cmdInfo.m_pUrls;
    // An address cut short is one too: the import says why it is refused.
    std::vector<CUT_SHORT_ADDRESS> cutShort;
    if (!ExtractUrls(text, "http:", &urls, nullptr, &cutShort) || (urls.empty() && cutShort.empty()))
        ExtractUrls(text, "mms:", &urls, nullptr, &cutShort);
    if (!urls.empty() || !cutShort.empty())
        return TRUE;

    const size_t dot = text.rfind('.');
    const std::string extension = dot == std::string::npos ? text : text.substr(dot);
    CRegistryWorkFlow workFlow;
    workFlow.Register(extension, "Play");
    const std::string previous = workFlow.GetPreviousCommand();
    if (!previous.empty()) {
        // The text stays one argument of the earlier program, whatever it holds.
        StartFileTypeCommand(previous, text);
        return FALSE;
    }
    // On the desktop the earlier handler is the type's default application
    // before the takeover. Only a local file goes to it: an address stays
    // with the program.
    std::error_code error;
    if (!IsPlaylistFileType(extension) || !std::filesystem::is_regular_file(text, error))
        return TRUE;
    const std::string file = std::filesystem::absolute(text, error).string();
    for (const std::string& id : GetEarlierDesktopHandlers(extension)) {
        const std::optional<DesktopEntry> entry = FindDesktopEntry(id);
        if (entry && StartDesktopEntry(*entry, file)) {
            const std::string text = "Opened " + file + " with " + (entry->name.empty() ? id : entry->name) +
                ", the program that had " + extension + " files before";
            // At start-up this start ends here, before there is a log to show it.
            if (m_bStartupCompleted)
                Note(text, LOG_INFO);
            else
                std::printf("%s\n", text.c_str());
            return FALSE;
        }
    }
    Note(file + " holds no stream address, and no program had " + extension +
             " files before Orvane to pass it on to",
         LOG_NOTE);
    return TRUE;
}

void CDunmereApp::Note(const std::string& text, int nKind)
{
    if (m_bStartupCompleted)
        m_director.AddLogEntry(text, nKind);
    else
        m_startupNotes.push_back({text, nKind});
}

void CDunmereApp::ShowTipAtStartup()
{
    if (!m_bInteractiveStart || !m_pMainWnd)
        return;
    // The splash stays on top for its seconds: the tip comes once it is gone.
    if (CSplashWnd* splash = CSplashWnd::GetSplash()) {
        QObject::connect(splash, &QObject::destroyed, qApp, [this] { ShowTipAtStartup(); }, Qt::QueuedConnection);
        return;
    }
    // Over the main window, whose list has the focus again once it closes.
    CTipDlg tip(m_pMainWnd.data(), GetProfileStream());
    if (tip.GetStartup())
        tip.DoModal();
}
