/*
 * Passes the station list's requests on to the running application, which is looked up afresh on
 * each call. Without an application, the director's calls do nothing and the queries answer with
 * an empty or default value, so the list still works. Message boxes, dialogs, drags and program
 * starts need no director and run directly from here.
 */
#include "views/radio/station_list_host.h"

#include "views/radio/auth_dlg.h"
#include "views/radio/centered_file_dialog.h"

#include "app/command_line_info.h"
#include "app/dunmere_app.h"
#include "app/shell_command.h"

#include <QDrag>
#include <QMessageBox>
#include <QMimeData>

namespace {

constexpr const char* kMessageCaption = "Orvane";

// Null without an application; a message box then opens with no parent window.
QWidget* mainWindow()
{
    CDunmereApp* app = GetDunmereApp();
    return app ? app->m_pMainWnd.data() : nullptr;
}

}  // namespace

CStationListHost::CStationListHost() = default;

CStationListHost::~CStationListHost() = default;

// The default record belongs to this host, so a pointer to it must not outlive the host.
CMainOptions* CStationListHost::GetOptions()
{
    CDunmereApp* app = GetDunmereApp();
    return app ? app->GetOptions() : &m_defaultOptions;
}

CComPtr<IXStreamRipper> CStationListHost::GetRippersManager()
{
    CDunmereApp* app = GetDunmereApp();
    return app ? app->GetRippersManager() : CComPtr<IXStreamRipper>();
}

void CStationListHost::AddLogEntry(const std::string& text, int nKind, BOOL bShowLog)
{
    // This test guards against a missing application, not a missing director: once the application
    // exists, its director must be there too. The other forwarding calls rely on the same.
    if (CDunmereApp* app = GetDunmereApp())
        app->GetMainDirector()->AddLogEntry(text, nKind, bShowLog);
}

void CStationListHost::SetStatusText(const std::string& text, int nPane)
{
    if (CDunmereApp* app = GetDunmereApp())
        app->GetMainDirector()->SetStatusText(text, nPane);
}

void CStationListHost::SetProgressMode(int nMode, BOOL bManual)
{
    if (CDunmereApp* app = GetDunmereApp())
        app->GetMainDirector()->SetProgressMode(nMode, bManual);
}

void CStationListHost::SetProgressPos(int nPercent)
{
    if (CDunmereApp* app = GetDunmereApp())
        app->GetMainDirector()->SetProgressPos(nPercent);
}

void CStationListHost::SetTrayTip(const std::string& text)
{
    if (CDunmereApp* app = GetDunmereApp())
        app->GetMainDirector()->SetTrayTip(text);
}

void CStationListHost::UpdateTitle()
{
    if (CDunmereApp* app = GetDunmereApp())
        app->GetMainDirector()->UpdateTitle();
}

int CStationListHost::QueueTask(UINT nLocationId, int nAction, const LOGON_INFO* pLogon)
{
    CDunmereApp* app = GetDunmereApp();
    return app ? app->GetMainDirector()->QueueTask(nLocationId, nAction, pLogon) : 0;
}

std::string CStationListHost::GetCommandLineLocation()
{
    CDunmereApp* app = GetDunmereApp();
    return app ? app->GetCommandLineInfo().m_strLocation : std::string();
}

// The dialog object stays the caller's, to be read after the call returns.
int CStationListHost::RunFileDialog(CCenteredFileDialog& dialog) { return dialog.DoModal(); }

void CStationListHost::ScheduleLocation(UINT nLocationId)
{
    if (CDunmereApp* app = GetDunmereApp())
        app->GetMainDirector()->ScheduleLocation(nLocationId);
}

BOOL CStationListHost::AskYesNo(const std::string& text)
{
    // Runs an event loop until answered, so timers and posted events may change the list
    // meanwhile. Anything but Yes, such as closing the box, counts as No.
    const auto answer = QMessageBox::question(mainWindow(), QString::fromUtf8(kMessageCaption),
                                              QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No);
    return answer == QMessageBox::Yes;
}

void CStationListHost::ShowError(const std::string& text)
{
    QMessageBox::critical(mainWindow(), QString::fromUtf8(kMessageCaption), QString::fromStdString(text));
}

int CStationListHost::RunAuthDialog(CAuthDlg& dialog) { return dialog.DoModal(); }

BOOL CStationListHost::StartProgram(const std::vector<std::string>& argv) { return StartDetached(argv) ? TRUE : FALSE; }

void CStationListHost::DoDragDrop(QWidget* pSource, std::unique_ptr<QMimeData> pData)
{
    // Qt lets the drag object go once the drag is over.
    auto* drag = new QDrag(pSource);
    // The drag takes ownership of the data here, hence release. This must come before exec, which
    // starts no drag without data.
    drag->setMimeData(pData.release());
    // The resulting action is not passed back, so the caller does not learn from this call whether
    // a target took the data.
    drag->exec(Qt::MoveAction);
}
