// The program's main window: offers every command to the director first,
// then to its own routing (active view, frame, application), and holds the
// layout the director builds. UI thread only.
#pragma once

#include "app/framework/frame_wnd.h"

class CMainDirector;

class CMainFrame : public CFrameWnd {
    Q_OBJECT
public:
    explicit CMainFrame(CMainDirector* pDirector);
    // Marks the program as closing and keeps the layout's sizes for saving.
    ~CMainFrame() override;

    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;

private:
    void OnCreateClient();
    void CreateMenus();

    CMainDirector* m_pDirector;
};
