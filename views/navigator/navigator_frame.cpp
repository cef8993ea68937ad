#include "views/navigator/navigator_frame.h"

#include "views/navigator/navigator_bar.h"
#include "views/navigator/navigator_host.h"
#include "views/navigator/navigator_results_bar.h"
#include "views/navigator/web_navigator_view.h"

#include "app/my_splitter.h"
#include "app/resource.h"

#include <algorithm>

namespace {

constexpr int kDockBottom = 0;
constexpr int kDockRight = 1;

}  // namespace

// The navigator's pictures, from this library's resources (once per process;
// outside any namespace, as the resource's initialiser is declared).
static void initNavigatorResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(navigator);
        return true;
    }();
    (void)done;
}

CNavigatorFrame::CNavigatorFrame(QWidget* parent, std::unique_ptr<CNavigatorHost> pHost)
    : CFrameWnd(parent), m_pHost(pHost ? std::move(pHost) : std::make_unique<CNavigatorHost>())
{
    initNavigatorResources();
    setObjectName(QStringLiteral("NavigatorFrame"));
    setWindowFlags(Qt::Widget);

    // The results bar registers itself as the first handler.
    m_pResultsBar = new CNavigatorResultsBar(this, m_pHost.get());
    setDockNestingEnabled(false);
    addDockWidget(Qt::BottomDockWidgetArea, m_pResultsBar);

    // The address bar over the view, in a splitter whose bar cannot be moved.
    m_pSplitter = new CMySplitter(this, TRUE);
    m_pSplitter->SetBorderSize(0, 0);
    m_pSplitter->CreateStatic(this, 2, 1);
    setCentralWidget(m_pSplitter);
    m_pAddressBar = new CNavigatorBar(m_pHost.get());
    m_pView = new CWebNavigatorView(m_pHost.get());
    m_pSplitter->CreateView(0, 0, m_pAddressBar, QSize(0, kAddressBarHeight));
    m_pSplitter->SetRowInfo(0, kAddressBarHeight, kAddressBarHeight);
    m_pSplitter->CreateView(1, 0, m_pView, QSize(0, 0));
    m_pAddressBar->SetFrame(this);
    m_pView->GetTabStrip()->AddListener(m_pResultsBar->GetSafeHwnd());
    SetActiveView(m_pView);

    AddCommand(ID_VIEW_NAVIGATOR_PANEL, [this] { OnToggleResultsBar(); });
    AddUpdateCommandUI(ID_VIEW_NAVIGATOR_PANEL,
                       [this](CCmdUI* pCmdUI) { pCmdUI->SetCheck(m_pResultsBar->isVisibleTo(this) ? 1 : 0); });
    // "Add Navigator Links...": the links chosen in the results, as a click on them.
    AddCommand(ID_ADD_NAVIGATOR_LINKS, [this] { m_pResultsBar->AddSelectedLinks(); });
    AddUpdateCommandUI(ID_ADD_NAVIGATOR_LINKS,
                       [this](CCmdUI* pCmdUI) { pCmdUI->Enable(m_pResultsBar->HasSelectedLink()); });
    // The station list's Open and Save mean nothing here.
    for (UINT id : {UINT{ID_FILE_OPEN_PLAYLIST}, UINT{ID_FILE_SAVE_PLAYLIST}})
        AddUpdateCommandUI(id, [](CCmdUI* pCmdUI) { pCmdUI->Enable(FALSE); });

    LoadBarState();
}

CNavigatorFrame::~CNavigatorFrame()
{
    // Before any child goes: the bar's state, then the views close their
    // tabs (the handlers hear of each), then the results bar lets go.
    m_pView->GetTabStrip()->RemoveListener(m_pResultsBar->GetSafeHwnd());
    SaveBarState();
    SendDestroy(this);
    m_pResultsBar->OnDestroy();
    DestroyHandle();
    // The children go while the host they use is still there.
    delete m_pSplitter;
    delete m_pResultsBar;
}

BOOL CNavigatorFrame::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo)
{
    if (m_pAddressBar && m_pAddressBar->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo))
        return TRUE;
    if (m_pView && m_pView->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo))
        return TRUE;
    // The frame's own handlers only: the view had its turn above, and the
    // main window's route goes on to the application.
    return CCmdTarget::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);  // NOLINT(bugprone-parent-virtual-call)
}

LRESULT CNavigatorFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_COMMAND)
        return 0;
    const UINT nID = LOWORD(wParam);
    if (nID >= ID_NAVIGATE_GO && nID <= ID_NAVIGATE_HOME && m_pView)
        return ::SendMessage(m_pView->GetSafeHwnd(), WM_COMMAND, wParam, lParam);
    return OnCmdMsg(nID, CN_COMMAND, nullptr, nullptr);
}

BOOL CNavigatorFrame::AddEventsHandler(INavigatorEventsHandler* pHandler)
{
    if (!pHandler || std::find(m_handlers.begin(), m_handlers.end(), pHandler) != m_handlers.end())
        return FALSE;
    m_handlers.push_back(pHandler);
    return TRUE;
}

BOOL CNavigatorFrame::RemoveEventsHandler(INavigatorEventsHandler* pHandler)
{
    auto it = std::find(m_handlers.begin(), m_handlers.end(), pHandler);
    if (it == m_handlers.end())
        return FALSE;
    m_handlers.erase(it);
    return TRUE;
}

BOOL CNavigatorFrame::AdviseHandlers(IUnknown* pAnalyzer)
{
    if (!pAnalyzer)
        return FALSE;
    const std::vector<INavigatorEventsHandler*> handlers = m_handlers;
    for (INavigatorEventsHandler* handler : handlers)
        handler->Advise(pAnalyzer);
    return TRUE;
}

BOOL CNavigatorFrame::UnadviseHandlers(IUnknown* pAnalyzer)
{
    const std::vector<INavigatorEventsHandler*> handlers = m_handlers;
    for (INavigatorEventsHandler* handler : handlers)
        handler->Unadvise(pAnalyzer);
    return TRUE;
}

void CNavigatorFrame::OnToggleResultsBar() { m_pResultsBar->setVisible(!m_pResultsBar->isVisibleTo(this)); }

void CNavigatorFrame::LoadBarState()
{
    Profile::CProfileStream* profile = m_pHost->GetProfile();
    if (!profile || !profile->BeginRead(kBarStateName))
        return;
    const int visible = profile->ReadInt("Visible", 1);
    const int side = profile->ReadInt("DockSide", kDockBottom);
    const int size = profile->ReadInt("Size", 0);
    profile->EndRead();
    const Qt::DockWidgetArea area = side == kDockRight ? Qt::RightDockWidgetArea : Qt::BottomDockWidgetArea;
    if (dockWidgetArea(m_pResultsBar) != area)
        addDockWidget(area, m_pResultsBar);
    if (size > 0)
        resizeDocks({m_pResultsBar}, {size}, area == Qt::RightDockWidgetArea ? Qt::Horizontal : Qt::Vertical);
    m_pResultsBar->setVisible(visible != 0);
}

void CNavigatorFrame::SaveBarState()
{
    Profile::CProfileStream* profile = m_pHost->GetProfile();
    if (!profile || !profile->BeginWrite(kBarStateName))
        return;
    const bool right = dockWidgetArea(m_pResultsBar) == Qt::RightDockWidgetArea;
    profile->WriteInt("Visible", m_pResultsBar->isVisibleTo(this) ? 1 : 0);
    profile->WriteInt("DockSide", right ? kDockRight : kDockBottom);
    profile->WriteInt("Size", right ? m_pResultsBar->width() : m_pResultsBar->height());
    profile->EndWrite();
}

QWidget* CreateNavigatorFrame(QWidget* parent) { return new CNavigatorFrame(parent); }
