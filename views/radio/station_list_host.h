// What the station list uses of the program around it: the director's
// services (log, status bar, progress, tray tip, title, task queue), the
// options, the rippers manager, the questions it puts to the user and the
// programs it starts. The program's host forwards each to the application;
// a test gives the list a host of its own. UI thread only.
#pragma once

#include "app/main_options.h"
#include "app/services/station_services.h"

#include "TaplineLib.h"
#include "com/ptr.h"

#include <memory>
#include <string>
#include <vector>

class CAuthDlg;
class CCenteredFileDialog;
class QMimeData;
class QWidget;

class CStationListHost {
public:
    CStationListHost();
    virtual ~CStationListHost();
    CStationListHost(const CStationListHost&) = delete;
    CStationListHost& operator=(const CStationListHost&) = delete;

    // Never null: a list outside the program reads a default record.
    virtual CMainOptions* GetOptions();
    // A new reference to the rippers manager; empty when there is none.
    virtual CComPtr<IXStreamRipper> GetRippersManager();

    virtual void AddLogEntry(const std::string& text, int nKind, BOOL bShowLog);
    virtual void SetStatusText(const std::string& text, int nPane);
    // nMode: 0 none, 1 to 3 the animations; bManual: SetProgressPos drives it.
    virtual void SetProgressMode(int nMode, BOOL bManual);
    virtual void SetProgressPos(int nPercent);
    virtual void SetTrayTip(const std::string& text);
    virtual void UpdateTitle();
    // The task queue's AddTask; 0 when there is no queue.
    virtual int QueueTask(UINT nLocationId, int nAction, const LOGON_INFO* pLogon);
    // The playlist, station list or address the program was started with
    // (the command line's location); "" for none.
    virtual std::string GetCommandLineLocation();

    // A modal question with Yes and No; TRUE for Yes.
    virtual BOOL AskYesNo(const std::string& text);
    // A modal message with the error icon.
    virtual void ShowError(const std::string& text);
    // Runs the login dialog modally; IDOK or IDCANCEL.
    virtual int RunAuthDialog(CAuthDlg& dialog);
    // Runs a file dialog modally; IDOK or IDCANCEL.
    virtual int RunFileDialog(CCenteredFileDialog& dialog);
    // The director's schedule request for a station.
    virtual void ScheduleLocation(UINT nLocationId);
    // Starts argv[0] with the other arguments, detached and without a shell;
    // FALSE when it could not be started.
    virtual BOOL StartProgram(const std::vector<std::string>& argv);
    // Runs the drag of data from pSource with the move effect alone, until
    // it is dropped or given up.
    virtual void DoDragDrop(QWidget* pSource, std::unique_ptr<QMimeData> pData);

private:
    CMainOptions m_defaultOptions;
};
