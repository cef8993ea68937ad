// The framework's application object on Qt: the last stop of command
// routing, idle time, and the run loop that pumps the UI thread's win32
// queue. The program has one (CDunmereApp); AfxGetApp finds it.
#pragma once

#include "app/framework/cmd_target.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class CIdleDriver;
class CMessagePump;

class CWinApp : public CCmdTarget {
public:
    CWinApp();
    ~CWinApp() override;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // FALSE ends the program before the loop runs.
    virtual BOOL InitInstance();
    // Runs after the main window is gone; the result is the exit code.
    virtual int ExitInstance();
    // At count 0 updates the main window's commands. TRUE asks for more idle time.
    virtual BOOL OnIdle(LONG lCount);

    // InitInstance, Qt's loop until the program ends, ExitInstance. Needs the QApplication.
    int Run();
    // Ends the program as closing its window does, also from inside the
    // start-up (a dialog it shows), whose loop would otherwise lose the quit.
    void RequestExit();

    QPointer<QWidget> m_pMainWnd;

private:
    bool m_bExitRequested = false;
    std::unique_ptr<CMessagePump> m_pPump;
    std::unique_ptr<CIdleDriver> m_pIdle;
};

CWinApp* AfxGetApp();
