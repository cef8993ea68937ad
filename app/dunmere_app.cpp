#include "app/dunmere_app.h"

#include "app/main_frame.h"
#include "app/registry_work_flow.h"

#include "win32/debug.h"

CDunmereApp* GetDunmereApp() { return dynamic_cast<CDunmereApp*>(AfxGetApp()); }

CDunmereApp::CDunmereApp() = default;

CDunmereApp::~CDunmereApp() = default;

BOOL CDunmereApp::InitInstance()
{
    m_director.LoadLayout(GetProfileStream());
    m_options.Load(GetProfileStream());

    auto* frame = new CMainFrame(&m_director);
    frame->setAttribute(Qt::WA_DeleteOnClose);
    m_pMainWnd = frame;
    frame->show();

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
    return CWinApp::ExitInstance();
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
