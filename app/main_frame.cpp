#include "app/main_frame.h"

#include "app/main_director.h"
#include "app/resource.h"

#include <QAction>
#include <QMenuBar>

namespace {
constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 600;
}  // namespace

CMainFrame::CMainFrame(CMainDirector* pDirector) : m_pDirector(pDirector)
{
    setWindowTitle(QStringLiteral("Orvane"));
    resize(kDefaultWidth, kDefaultHeight);
    CreateMenus();
    OnCreateClient();

    AddCommand(ID_VIEW_LOG, [this] { m_pDirector->ToggleOutputPane(); });
    AddUpdateCommandUI(ID_VIEW_LOG, [this](CCmdUI* pCmdUI) { pCmdUI->SetCheck(m_pDirector->IsOutputPaneVisible()); });
    AddCommand(ID_APP_EXIT, [this] { close(); });
}

CMainFrame::~CMainFrame()
{
    m_pDirector->SetClosing(TRUE);
    m_pDirector->UpdateSplitterSizes();
}

BOOL CMainFrame::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo)
{
    if (m_pDirector && m_pDirector->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo))
        return TRUE;
    return CFrameWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

void CMainFrame::OnCreateClient() { m_pDirector->CreateLayout(this); }

void CMainFrame::CreateMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    AddCommandAction(file->addAction(QStringLiteral("E&xit")), ID_APP_EXIT);
    HookMenu(file);
    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    AddCommandAction(view->addAction(QStringLiteral("Program &Log")), ID_VIEW_LOG);
    HookMenu(view);
}
