#include "app/main_director.h"

#include "app/app_messages.h"
#include "app/framework/frame_wnd.h"
#include "app/my_splitter.h"
#include "app/output_list.h"

#include "win32/thread.h"

namespace {

constexpr int kBarWidth = 4;
// Asks the UI thread to show the log pane before a line a worker sends.
constexpr UINT WM_DIRECTOR_SHOW_OUTPUT = WM_APP + 0x100;
constexpr int kUseDefault = -1;

}  // namespace

CMainDirector::CMainDirector() : m_dwUiThreadId(GetCurrentThreadId())
{
    m_wnd.Create([this](UINT message, WPARAM wParam, LPARAM lParam) { return WindowProc(message, wParam, lParam); });
}

CMainDirector::~CMainDirector() = default;

BOOL CMainDirector::CreateLayout(CFrameWnd* pFrame)
{
    auto* work = new CMySplitter(pFrame, FALSE);
    work->SetSplitterSize(kBarWidth, kBarWidth);
    work->CreateStatic(pFrame, 2, 1);
    pFrame->setCentralWidget(work);
    m_pWorkSplitter = work;

    // The views of the work area join here; until then the row stays empty.
    work->AddView(0, 0, new QWidget, QSize(0, m_sizes.WorkAreaHeigth));
    auto* output = new COutputList;
    work->CreateView(1, 0, output, QSize(0, m_sizes.OutputPaneHeight));
    work->SetRowInfo(0, m_sizes.WorkAreaHeigth, 0);
    work->SetRowInfo(1, m_sizes.OutputPaneHeight, m_sizes.OutputPaneHeight);

    m_panes[PANE_OUTPUT] = output;
    m_hOutputWnd.store(output->GetSafeHwnd());
    if (!m_bOutputPane)
        work->HideRow(1);
    return TRUE;
}

QWidget* CMainDirector::GetPane(int nIndex) const
{
    if (nIndex < 0 || nIndex >= PANE_COUNT)
        return nullptr;
    return m_panes[nIndex].data();
}

void CMainDirector::ShowOutputPane(BOOL bShow)
{
    bShow = bShow ? TRUE : FALSE;
    if (bShow == m_bOutputPane)
        return;
    m_bOutputPane = bShow;
    if (!m_pWorkSplitter)
        return;
    if (bShow)
        m_pWorkSplitter->ShowRow(1);
    else
        m_pWorkSplitter->HideRow(1);
}

void CMainDirector::LoadLayout(Profile::CProfileStream* pStream)
{
    const SPLITTER_SIZES defaults;
    auto readSize = [&](const char* key, int fallback) {
        const int value = pStream->ReadInt(key, fallback);
        return value == kUseDefault ? fallback : value;
    };
    pStream->BeginRead("splitter");
    m_sizes.WorkAreaHeigth = readSize("WorkAreaHeigth", defaults.WorkAreaHeigth);
    m_sizes.OutputPaneHeight = readSize("OutputPaneHeight", defaults.OutputPaneHeight);
    m_sizes.CDPaneHeight = readSize("CDPaneHeight", defaults.CDPaneHeight);
    m_sizes.SearchPaneHeight = readSize("SearchPaneHeight", defaults.SearchPaneHeight);
    m_sizes.ShellTreeWidth = readSize("ShellTreeWidth", defaults.ShellTreeWidth);
    m_sizes.ShellListWidth = readSize("ShellListWidth", defaults.ShellListWidth);
    pStream->EndRead();

    pStream->BeginRead("Settings");
    m_bOutputPane = pStream->ReadInt("ViewLog", 1) ? TRUE : FALSE;
    m_bOutlookBar = pStream->ReadInt("OrvaneBar", 1) ? TRUE : FALSE;
    m_bCaptionBar = pStream->ReadInt("FolderBar", 1) ? TRUE : FALSE;
    pStream->EndRead();
}

void CMainDirector::UpdateSplitterSizes()
{
    if (!m_pWorkSplitter)
        return;
    m_sizes.WorkAreaHeigth = m_pWorkSplitter->GetRowSize(0);
    m_sizes.OutputPaneHeight = m_pWorkSplitter->GetRowSize(1);
    // A hidden log leaves its height to the work area.
    if (!m_bOutputPane)
        m_sizes.WorkAreaHeigth -= m_sizes.OutputPaneHeight + m_pWorkSplitter->GetRowGap();
}

void CMainDirector::SaveLayout(Profile::CProfileStream* pStream)
{
    UpdateSplitterSizes();
    const SPLITTER_SIZES defaults;
    auto size = [](int value, int fallback) { return value == kUseDefault ? fallback : value; };
    pStream->BeginWrite("splitter");
    pStream->WriteInt("WorkAreaHeigth", size(m_sizes.WorkAreaHeigth, defaults.WorkAreaHeigth));
    pStream->WriteInt("OutputPaneHeight", size(m_sizes.OutputPaneHeight, defaults.OutputPaneHeight));
    pStream->WriteInt("CDPaneHeight", size(m_sizes.CDPaneHeight, defaults.CDPaneHeight));
    pStream->WriteInt("SearchPaneHeight", size(m_sizes.SearchPaneHeight, defaults.SearchPaneHeight));
    pStream->WriteInt("ShellTreeWidth", size(m_sizes.ShellTreeWidth, defaults.ShellTreeWidth));
    pStream->WriteInt("ShellListWidth", size(m_sizes.ShellListWidth, defaults.ShellListWidth));
    pStream->EndWrite();

    pStream->BeginWrite("Settings");
    pStream->WriteInt("ViewLog", m_bOutputPane);
    pStream->WriteInt("OrvaneBar", m_bOutlookBar);
    pStream->WriteInt("FolderBar", m_bCaptionBar);
    pStream->EndWrite();
}

void CMainDirector::AddLogEntry(const std::string& text, int nKind, BOOL bShowLog)
{
    if (IsClosing())
        return;
    if (bShowLog) {
        if (GetCurrentThreadId() == m_dwUiThreadId)
            ShowOutputPane(TRUE);
        else
            PostMessage(m_wnd.GetSafeHwnd(), WM_DIRECTOR_SHOW_OUTPUT, 0, 0);
    }
    const HWND output = m_hOutputWnd.load();
    if (!output)
        return;
    std::unique_ptr<char[]> copy = MakeMessageText(text);
    if (PostMessage(output, WM_ADD_LOG_ENTRY, reinterpret_cast<WPARAM>(copy.get()), nKind))
        copy.release();  // the pane owns it now
}

LRESULT CMainDirector::WindowProc(UINT message, WPARAM, LPARAM)
{
    if (message == WM_DIRECTOR_SHOW_OUTPUT && !IsClosing())
        ShowOutputPane(TRUE);
    return 0;
}
