// The application object of the program: runs start-up and shut-down, owns
// the settings profile, the director, the options record and the only
// long-lived reference to the rippers manager, feeds idle time to the idle
// consumers, and hands all of them to every part. One per program, on the
// UI thread.
#pragma once

#include "app/command_line_info.h"
#include "app/main_director.h"
#include "app/main_options.h"
#include "app/profile.h"
#include "app/services/observers.h"
#include "app/services/task_services.h"
#include "app/framework/win_app.h"

#include "TaplineLib.h"
#include "com/ptr.h"

#include <memory>
#include <string>
#include <vector>

class CInstanceChannel;

// The message shown when the rippers manager cannot be created.
inline constexpr const char* kNoRippersManagerText = "Orvane unable to create RipperManager object";

class CDunmereApp : public CWinApp {
public:
    CDunmereApp();
    ~CDunmereApp() override;

    // The program's arguments (without its name), before Run.
    void SetCommandLine(std::vector<std::string> args) { m_args = std::move(args); }
    const CMyCommandLineInfo& GetCommandLineInfo() const { return m_cmdInfo; }

    // How a start for a task finds out whether the task is there; none: it
    // does not ask.
    void SetTaskLookup(TaskLookup lookup) { m_taskLookup = std::move(lookup); }
    // TRUE when no other copy runs; FALSE after handing args to the one that
    // does, or when it could not be reached (the start-up then ends).
    BOOL CheckSingleInstance(const std::vector<std::string>& args);
    // In the running copy: a second copy's arguments. Brings the main window
    // to the front, then runs the task or imports the location they name.
    void ProcessPassedArguments(const std::vector<std::string>& args);
    // TRUE when the command line's location is to be imported; FALSE when it
    // was handed to the program its file type had before.
    BOOL OpenCommandLineFile();
    // The same check on a handed-over location.
    BOOL OpenPassedFile(const std::string& text);

    // Creates the rippers manager (a message and FALSE when it cannot be
    // made), loads layout and options, sets the volume, shows the main window.
    BOOL InitInstance() override;
    // Saves layout and options, then shuts the rippers manager down.
    int ExitInstance() override;
    // Every idle consumer, then the framework's idle work.
    BOOL OnIdle(LONG lCount) override;

    CMainDirector* GetMainDirector() { return &m_director; }
    CMainOptions* GetOptions() { return &m_options; }
    Profile::CProfileStream* GetProfileStream() const { return m_profileManager.GetStream(); }
    // A new reference to the manager; empty when there is none.
    CComPtr<IXStreamRipper> GetRippersManager() const { return m_pRippersManager; }

    // Moves the consumer to the end of the list (no duplicates; not owned).
    void RegisterIdleConsumer(IIdleConsumer* pConsumer);
    void UnregisterIdleConsumer(IIdleConsumer* pConsumer);

    // The program's version ("ProductVersion" of the build); FALSE when empty.
    static BOOL GetProductVersion(std::string& version);
    // The About command: the about box, modal.
    void OnAppAbout();

    // Gives the playlist types' shell verbs back to their earlier programs.
    void UnregisterFileTypes();

    // The program's own start shows the splash and the tip of the day;
    // tests that run the application in their process leave it off.
    void SetInteractiveStart(BOOL bInteractive) { m_bInteractiveStart = bInteractive; }
    // The tip of the day at start-up, unless the user turned it off.
    void ShowTipAtStartup();

    // When set, start-up shows no message box (tests, the benchmark).
    void SetQuiet(BOOL bQuiet) { m_bQuiet = bQuiet; }
    BOOL IsStartupCompleted() const { return m_bStartupCompleted; }

private:
    // Says a task switch that names no task; FALSE (the start ends, nothing
    // handed over) for a task the task file does not hold.
    BOOL CheckTaskArgument();
    BOOL CheckLocation(const std::string& text);
    // A line for the log; kept until the log exists during the start-up.
    void Note(const std::string& text, int nKind);
    void BringMainWindowToFront();

    std::vector<std::string> m_args;
    CMyCommandLineInfo m_cmdInfo;
    // The order of destruction: the manager's reference before the options
    // and the director, the director before the profile.
    Profile::CProfileManager m_profileManager;
    CMainDirector m_director;
    CMainOptions m_options;
    CComPtr<IXStreamRipper> m_pRippersManager;
    BOOL m_bStartupCompleted = FALSE;
    BOOL m_bComInitialized = FALSE;
    BOOL m_bQuiet = FALSE;
    BOOL m_bInteractiveStart = FALSE;
    std::vector<IIdleConsumer*> m_idleConsumers;
    // Log lines of the start-up before the log exists, with their kinds.
    std::vector<std::pair<std::string, int>> m_startupNotes;
    std::unique_ptr<CInstanceChannel> m_pInstanceChannel;
    int m_nStartupExitCode = 0;
    TaskLookup m_taskLookup;
};

// The program's application object, or null.
CDunmereApp* GetDunmereApp();
// Makes the program's pictures (icons, artwork) available; once per process.
void InitShellResources();
