// The application object of the program: runs start-up and shut-down, owns
// the settings profile, the director and the options record, and hands them
// to every part. One per program, on the UI thread.
#pragma once

#include "app/main_director.h"
#include "app/main_options.h"
#include "app/profile.h"
#include "app/framework/win_app.h"

class CDunmereApp : public CWinApp {
public:
    CDunmereApp();
    ~CDunmereApp() override;

    BOOL InitInstance() override;
    int ExitInstance() override;

    CMainDirector* GetMainDirector() { return &m_director; }
    CMainOptions* GetOptions() { return &m_options; }
    Profile::CProfileStream* GetProfileStream() const { return m_profileManager.GetStream(); }

    // Gives the playlist types' shell verbs back to their earlier programs.
    void UnregisterFileTypes();

private:
    Profile::CProfileManager m_profileManager;
    CMainDirector m_director;
    CMainOptions m_options;
    BOOL m_bStartupCompleted = FALSE;
};

// The program's application object, or null.
CDunmereApp* GetDunmereApp();
