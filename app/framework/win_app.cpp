/*
 * Runs the program from start-up to exit code and holds the one application pointer that AfxGetApp
 * returns. Run owns the pump and the idle driver, and their creation and release frame the life of
 * the main window.
 */
#include "app/framework/win_app.h"

#include "app/framework/frame_wnd.h"
#include "app/framework/idle_driver.h"
#include "app/framework/message_pump.h"

#include <QApplication>

namespace {
CWinApp* g_pApp = nullptr;
}

CWinApp* AfxGetApp() { return g_pApp; }

CWinApp::CWinApp() { g_pApp = this; }

CWinApp::~CWinApp()
{
    if (g_pApp == this)
        g_pApp = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return 0; }

BOOL CWinApp::OnIdle(LONG lCount)
{
    // Commands are updated once per idle period, even if an override asks for more calls.
    if (lCount == 0)
        if (auto* frame = dynamic_cast<CFrameWnd*>(m_pMainWnd.data()))
            frame->OnIdleUpdateCmdUI();
    return FALSE;
}

void CWinApp::RequestExit()
{
    // Quitting has no effect on a loop not yet started, so Run checks this flag before exec.
    m_bExitRequested = true;
    QApplication::closeAllWindows();
    QApplication::quit();
}

int CWinApp::Run()
{
    m_pPump = std::make_unique<CMessagePump>();
    m_pIdle = std::make_unique<CIdleDriver>([this](LONG lCount) { return OnIdle(lCount); });
    int exitCode = 0;
    if (InitInstance() && !m_bExitRequested)
        exitCode = QApplication::exec();
    // The windows go before ExitInstance, as they do when a frame closes.
    delete m_pMainWnd.data();
    // The loop has ended, so objects waiting on deleteLater are deleted here, before ExitInstance.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_pIdle.reset();
    const int exitInstanceCode = ExitInstance();
    m_pPump.reset();
    // The loop's code wins unless it is 0: 2 and 3 give 2, while 0 and 3 give 3.
    return exitCode ? exitCode : exitInstanceCode;
}
