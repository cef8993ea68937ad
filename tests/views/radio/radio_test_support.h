// What the station list's tests share: a rippers
// manager double that records every call in order and raises events on the
// calling thread, a host that records what the list shows outside itself
// (log, status bar, progress, tray tip, title, queue, questions, programs),
// an observer of station runs, and a list wired to all of them.
#pragma once

#include "views/radio/auth_dlg.h"
#include "views/radio/location_list.h"
#include "views/radio/station_list_host.h"

#include "TaplineLib.h"
#include "com/bstr.h"
#include "com/object.h"

#include "support/qt_test_app.h"

#include <QApplication>
#include <QMimeData>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace radio::test {

// The rippers manager as the list sees it. Calls are recorded as
// "Member|argument|..."; a member can be told to fail; the status and
// information properties answer what the test set.
class CFakeRippersManager : public CComObjectRootEx<CComSingleThreadModel>,
                            public IDispatchImpl<CFakeRippersManager, IXStreamRipper>,
                            public IConnectionPointContainerImpl<CFakeRippersManager>,
                            public CProxy_IXStreamRipperEvents<CFakeRippersManager> {
public:
    BEGIN_COM_MAP(CFakeRippersManager)
    COM_INTERFACE_ENTRY(IXStreamRipper)
    COM_INTERFACE_ENTRY(IXRipperConfigurator)
    COM_INTERFACE_ENTRY2(IDispatch, IXStreamRipper)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CFakeRippersManager)
    CONNECTION_POINT_ENTRY(DIID__IXStreamRipperEvents)
    END_CONNECTION_POINT_MAP()

    static CComPtr<CFakeRippersManager> Create();

    std::vector<std::string> calls;
    // Members that answer this instead of S_OK ("AsyncPlay", "put_Proxy"...).
    std::map<std::string, HRESULT> results;
    std::map<std::string, LONG> longs;  // "Connecting", "Playing", "StreamBitRate"...
    std::map<std::string, std::string> texts;  // "StreamName", "PlayingTrackName"...

    // The calls whose member starts with prefix.
    std::vector<std::string> CallsOf(const std::string& prefix) const;
    size_t SinkCount() { return m_connectionPoint.SinkCount(); }
    // Raises an event on the advised sinks, arguments in natural order; the
    // last sink's result.
    template <class... A>
    HRESULT Raise(DISPID dispid, A&&... args)
    {
        return FireEvent(dispid, std::forward<A>(args)...);
    }

    // IXRipperConfigurator
    STDMETHOD(get_BufferSize)(LONG* pVal) override { return GetLong("BufferSize", pVal); }
    STDMETHOD(put_BufferSize)(LONG newVal) override { return PutLong("BufferSize", newVal); }
    STDMETHOD(get_Name)(BSTR* pVal) override { return GetText("Name", pVal); }
    STDMETHOD(get_Volume)(LONG* pVal) override { return GetLong("Volume", pVal); }
    STDMETHOD(put_Volume)(LONG newVal) override { return PutLong("Volume", newVal); }
    STDMETHOD(get_OutputDir)(BSTR* pVal) override { return GetText("OutputDir", pVal); }
    STDMETHOD(put_OutputDir)(BSTR newVal) override { return PutText("OutputDir", newVal); }
    STDMETHOD(get_AutoReconnect)(LONG* pVal) override { return GetLong("AutoReconnect", pVal); }
    STDMETHOD(put_AutoReconnect)(LONG newVal) override { return PutLong("AutoReconnect", newVal); }
    STDMETHOD(get_SeperateDirs)(LONG* pVal) override { return GetLong("SeperateDirs", pVal); }
    STDMETHOD(put_SeperateDirs)(LONG newVal) override { return PutLong("SeperateDirs", newVal); }
    STDMETHOD(get_DateTimeDirs)(LONG* pVal) override { return GetLong("DateTimeDirs", pVal); }
    STDMETHOD(put_DateTimeDirs)(LONG newVal) override { return PutLong("DateTimeDirs", newVal); }
    STDMETHOD(get_OverWriteExistingTracks)(LONG* pVal) override { return GetLong("OverWriteExistingTracks", pVal); }
    STDMETHOD(put_OverWriteExistingTracks)(LONG newVal) override { return PutLong("OverWriteExistingTracks", newVal); }
    STDMETHOD(get_RelayPort)(LONG* pVal) override { return GetLong("RelayPort", pVal); }
    STDMETHOD(put_RelayPort)(LONG newVal) override { return PutLong("RelayPort", newVal); }
    STDMETHOD(get_SearchPortsForRelay)(LONG* pVal) override { return GetLong("SearchPortsForRelay", pVal); }
    STDMETHOD(put_SearchPortsForRelay)(LONG newVal) override { return PutLong("SearchPortsForRelay", newVal); }
    STDMETHOD(get_MaxPortNumberForRelay)(LONG* pVal) override { return GetLong("MaxPortNumberForRelay", pVal); }
    STDMETHOD(put_MaxPortNumberForRelay)(LONG newVal) override { return PutLong("MaxPortNumberForRelay", newVal); }
    STDMETHOD(get_RecognizeTrackNames)(LONG* pVal) override { return GetLong("RecognizeTrackNames", pVal); }
    STDMETHOD(put_RecognizeTrackNames)(LONG newVal) override { return PutLong("RecognizeTrackNames", newVal); }
    STDMETHOD(get_UserAgentName)(BSTR* pVal) override { return GetText("UserAgentName", pVal); }
    STDMETHOD(put_UserAgentName)(BSTR newVal) override { return PutText("UserAgentName", newVal); }
    STDMETHOD(get_Proxy)(BSTR* pVal) override { return GetText("Proxy", pVal); }
    STDMETHOD(put_Proxy)(BSTR newVal) override { return PutText("Proxy", newVal); }

    // IXStreamRipper
    STDMETHOD(Play)(BSTR MediaUrl, BSTR bFilePath, LONG lParam) override;
    STDMETHOD(Record)(BSTR MediaUrl, BSTR bFilePath, LONG lParam) override;
    STDMETHOD(StopRecord)() override { return Enter("StopRecord"); }
    STDMETHOD(StopPlay)() override { return Enter("StopPlay"); }
    STDMETHOD(AsyncPlay)(BSTR MediaUrl, BSTR bFilePath, LONG lParam) override;
    STDMETHOD(AsyncRecord)(BSTR MediaUrl, BSTR bFilePath, LONG lParam) override;
    STDMETHOD(AsyncStopRecord)() override { return Enter("AsyncStopRecord"); }
    STDMETHOD(AsyncStopPlay)() override { return Enter("AsyncStopPlay"); }
    STDMETHOD(SourceIndentify)(BSTR, LONG* pVal) override { return GetLong("SourceIndentify", pVal); }
    STDMETHOD(ShutDown)() override { return Enter("ShutDown"); }
    STDMETHOD(Seek)(LONG Position) override { return Enter("Seek|" + std::to_string(Position)); }
    STDMETHOD(get_MediaUrl)(BSTR* pVal) override { return GetText("MediaUrl", pVal); }
    STDMETHOD(get_Connecting)(LONG* pVal) override { return GetLong("Connecting", pVal); }
    STDMETHOD(get_Recording)(LONG* pVal) override { return GetLong("Recording", pVal); }
    STDMETHOD(get_Playing)(LONG* pVal) override { return GetLong("Playing", pVal); }
    STDMETHOD(get_TotalRippedDataSize)(LONG* pVal) override { return GetLong("TotalRippedDataSize", pVal); }
    STDMETHOD(get_StreamName)(BSTR* pVal) override { return GetText("StreamName", pVal); }
    STDMETHOD(get_ServerName)(BSTR* pVal) override { return GetText("ServerName", pVal); }
    STDMETHOD(get_StreamBitRate)(LONG* pVal) override { return GetLong("StreamBitRate", pVal); }
    STDMETHOD(get_RecordFileName)(BSTR* pVal) override { return GetText("RecordFileName", pVal); }
    STDMETHOD(get_RecordFilePath)(BSTR* pVal) override { return GetText("RecordFilePath", pVal); }
    STDMETHOD(get_RecordFileSize)(LONG* pVal) override { return GetLong("RecordFileSize", pVal); }
    STDMETHOD(get_PlayingTrackName)(BSTR* pVal) override { return GetText("PlayingTrackName", pVal); }
    STDMETHOD(get_Equlazer)(IDispatch** pVal) override
    {
        *pVal = nullptr;
        return Enter("get_Equlazer");
    }

private:
    HRESULT Enter(const std::string& call);
    HRESULT Request(const char* member, BSTR url, BSTR path, LONG lParam);
    HRESULT GetLong(const std::string& name, LONG* pVal);
    HRESULT PutLong(const std::string& name, LONG value);
    HRESULT GetText(const std::string& name, BSTR* pVal);
    HRESULT PutText(const std::string& name, BSTR value);
};

// One thing the list showed outside itself.
struct ShownText {
    std::string where;  // "log", "status1", "tray", "title", "error", "question"...
    std::string text;
    int kind = -1;  // the log kind, or the progress value
};

// The host of a list under test: records everything, answers questions as
// told, and treats the login dialog as the test's answerer says.
class CRecordingHost : public CStationListHost {
public:
    struct LogLine {
        std::string text;
        int kind;
        BOOL shown;
    };
    struct QueuedTask {
        UINT id;
        int action;
        std::optional<LOGON_INFO> logon;
    };

    CMainOptions options;
    CComPtr<IXStreamRipper> manager;
    std::vector<LogLine> log;
    std::map<int, std::string> panes;  // the last text of each status pane
    std::vector<ShownText> shown;  // everything in order
    std::vector<std::pair<int, BOOL>> progressModes;
    std::vector<int> progressPositions;
    std::vector<std::string> trayTips;
    int titleUpdates = 0;
    std::vector<QueuedTask> queued;
    BOOL yesNoAnswer = TRUE;
    std::vector<std::string> questions;
    std::vector<std::string> errors;
    std::vector<std::vector<std::string>> programs;
    BOOL programStarts = TRUE;
    // Answers the login dialog: fills it and returns IDOK or IDCANCEL.
    // Without one, the dialog is cancelled. Every dialog shown is counted.
    std::function<int(CAuthDlg&)> authAnswer;
    int authDialogs = 0;
    std::vector<std::string> authServers;
    // The list whose title UpdateTitle computes, as the director does.
    CLocationList* list = nullptr;
    std::vector<std::string> titles;

    CMainOptions* GetOptions() override { return &options; }
    CComPtr<IXStreamRipper> GetRippersManager() override { return manager; }
    void AddLogEntry(const std::string& text, int nKind, BOOL bShowLog) override;
    void SetStatusText(const std::string& text, int nPane) override;
    void SetProgressMode(int nMode, BOOL bManual) override;
    void SetProgressPos(int nPercent) override;
    void SetTrayTip(const std::string& text) override;
    void UpdateTitle() override;
    int QueueTask(UINT nLocationId, int nAction, const LOGON_INFO* pLogon) override;
    std::vector<UINT> scheduled;  // stations sent to the scheduler
    void ScheduleLocation(UINT nLocationId) override { scheduled.push_back(nLocationId); }
    std::string commandLine;  // what the program was started with
    std::string GetCommandLineLocation() override { return commandLine; }
    BOOL AskYesNo(const std::string& text) override;
    void ShowError(const std::string& text) override;
    int RunAuthDialog(CAuthDlg& dialog) override;
    BOOL StartProgram(const std::vector<std::string>& argv) override;
    // Takes the data of each drag the list starts, as the drop would (the
    // drag ends when it returns); without it a drag is dropped nowhere.
    std::function<void(QWidget*, std::unique_ptr<QMimeData>)> dragAnswer;
    int drags = 0;
    void DoDragDrop(QWidget* pSource, std::unique_ptr<QMimeData> pData) override
    {
        ++drags;
        if (dragAnswer)
            dragAnswer(pSource, std::move(pData));
    }

    // The log texts, in order.
    std::vector<std::string> LogTexts() const;
    void Clear();
};

// An observer that writes each call as "play 3", "record 3", "stopped 3 1".
class CRecordingObserver : public ITaskObserver {
public:
    std::vector<std::string> calls;
    std::function<void(long, BOOL)> onStopped;

    void OnPlayStarted(long nStationId) override { calls.push_back("play " + std::to_string(nStationId)); }
    void OnRecordStarted(long nStationId) override { calls.push_back("record " + std::to_string(nStationId)); }
    void OnLocationStopped(long nStationId, BOOL bFailed) override
    {
        calls.push_back("stopped " + std::to_string(nStationId) + " " + std::to_string(bFailed));
        if (onStopped)
            onStopped(nStationId, bFailed);
    }
};

// Runs the loop until the list has no save of the station file due
// (bounded); true when the file then holds what the list holds.
bool StationFileSaved(CLocationList& list, int boundMs = 10000);

// A list with a recording host over a fake manager, initialised as the frame
// does it, with one observer.
class StationListTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Adds a station by address; its row.
    int Add(const std::string& url, int trackRecognition = 1, UINT id = 0);
    // The row's cell.
    std::string Cell(int row, int column) const;
    void Select(int row);

    CComPtr<CFakeRippersManager> manager;
    CRecordingHost host;
    CRecordingObserver observer;
    std::unique_ptr<CLocationList> list;
};

}  // namespace radio::test
