/*
 * Connects the scheduler to the running program by forwarding log, station and queue calls to the
 * main director, which is looked up anew for every such call. While there is no application or
 * director, log entries are dropped and queries answer 0 or FALSE. Message boxes and the dial-up
 * service do not go through the director and work without it.
 */
#include "views/scheduler/scheduler_host.h"

#include "views/scheduler/ras_progress_dlg.h"

#include "app/dunmere_app.h"
#include "app/main_director.h"

#include <QMessageBox>

namespace {

class CDirectorHost : public ISchedulerHost {
public:
    void AddLogEntry(const std::string& text, int nKind, BOOL bShowLog) override
    {
        if (CMainDirector* director = Director())
            director->AddLogEntry(text, nKind, bShowLog);
    }
    int GetAllLocations(std::list<LOCATION_ENTRY*>& locations) override
    {
        CMainDirector* director = Director();
        return director ? director->GetAllLocations(locations) : 0;
    }
    int QueueRun(UINT nLocationId, int nAction, int nMinutes, const LOGON_INFO* pLogon, ITaskRunObserver* pObserver,
                 int nRunId) override
    {
        CMainDirector* director = Director();
        // Without a director the answer is 0, the value that tells the caller nothing was queued.
        return director ? director->QueueRun(nLocationId, nAction, nMinutes, pLogon, pObserver, nRunId) : 0;
    }
    void ForgetRuns(ITaskRunObserver* pObserver) override
    {
        if (CMainDirector* director = Director())
            director->ForgetRuns(pObserver);
    }
    BOOL IsRecording(int nRow) override
    {
        CMainDirector* director = Director();
        return director ? director->IsRecording(nRow) : FALSE;
    }
    int MessageBox(QWidget* pParent, const std::string& text, UINT nType) override
    {
        // The icon bits are tested in order, so an error icon wins over a question icon. MB_YESNO
        // | MB_ICONQUESTION, 0x24, gives a question with Yes and No.
        const QMessageBox::Icon icon = (nType & MB_ICONERROR) ? QMessageBox::Critical
            : (nType & MB_ICONQUESTION)                       ? QMessageBox::Question
                                                              : QMessageBox::NoIcon;
        const bool yesNo = (nType & MB_YESNO) != 0;
        QMessageBox box(icon, QStringLiteral("Orvane"), QString::fromStdString(text),
                        yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, pParent);
        const int answer = box.exec();
        // Whatever closes the box other than Yes counts as No, so dismissing a question never
        // confirms it.
        if (yesNo)
            return answer == QMessageBox::Yes ? IDYES : IDNO;
        return IDOK;
    }
    ras::IRasService* GetRasService() override { return &GetProgramRasService(); }
    // Null makes CShutDownDlg create and own a logind control for itself.
    power::IPowerControl* GetPowerControl() override { return nullptr; }

private:
    static CMainDirector* Director()
    {
        // Nothing is cached, so a call made before the director exists or after it has gone finds
        // null rather than a stale pointer.
        CDunmereApp* app = GetDunmereApp();
        return app ? app->GetMainDirector() : nullptr;
    }
};

}  // namespace

ISchedulerHost& GetProgramSchedulerHost()
{
    // The host has no state of its own, so one shared instance serves all callers.
    static CDirectorHost host;
    return host;
}
