// Playing, recording and stopping stations through the rippers manager, the
// settings written into it before each start, the outside players, the
// default action on a new station, and the task queue's entry points.
#include "views/radio/location_list.h"

#include "views/radio/outside_player.h"

#include "app/app_messages.h"
#include "app/framework/cmd_target.h"
#include "app/services/task_services.h"
#include "app/station_address.h"

#include "com/bstr.h"

#include <cstdlib>
#include <functional>

namespace {

// The longest proxy text written into the manager, in characters.
constexpr size_t kMaxProxyChars = 1023;

std::string proxyText(const CMainOptions& options)
{
    std::string text = "http://" + options.m_strProxyLogin + ":" + options.m_strProxyPassword + "@" +
        options.m_strProxyAddress + ":" + options.m_strProxyPort;
    if (text.size() > kMaxProxyChars)
        text.resize(kMaxProxyChars);
    return text;
}

}  // namespace

const char* CLocationList::StatusText(int nState)
{
    const int activity = nState & (STATE_PLAYING | STATE_RECORDING);
    if (activity == (STATE_PLAYING | STATE_RECORDING))
        return kStatusRecordPlay;
    if (activity == STATE_PLAYING)
        return kStatusPlay;
    if (activity == STATE_RECORDING)
        return kStatusRecord;
    return kStatusFinished;
}

std::string CLocationList::ActivityText(LONG lStationId)
{
    const int row = FindById(lStationId);
    const int state = row != -1 ? GetRowState(row) : 0;
    if (lStationId == m_lReconnectingStation && (row == -1 || (state & (STATE_PLAYING | STATE_RECORDING))))
        return kStatusReconnecting;
    if (lStationId == m_lSilentStation && (row == -1 || (state & STATE_PLAYING)))
        return state & STATE_RECORDING ? kStatusRecordNoSound : kStatusNoSound;
    return StatusText(state);
}

BOOL CLocationList::ConfigureRipper(IXStreamRipper* pManager, int nTrackRecognition)
{
    if (!pManager)
        return FALSE;
    const CMainOptions& options = *m_pHost->GetOptions();
    // A relay or proxy turned off is written as off (port 0, no proxy), so
    // the manager does not keep the one it had.
    const LONG relayPort = options.m_bUseRelayPort ? std::atoi(options.m_strRelayPort.c_str()) : 0;
    const std::string proxy = options.m_bUseProxy ? proxyText(options) : std::string();
    const std::function<HRESULT()> writes[] = {
        [&] { return pManager->put_RecognizeTrackNames(nTrackRecognition); },
        [&] { return pManager->put_AutoReconnect(options.m_bAutoReconnect); },
        [&] { return pManager->put_DateTimeDirs(options.m_bDatetimeFolder); },
        [&] { return pManager->put_SeperateDirs(options.m_bSeparateFolder); },
        [&] { return pManager->put_OverWriteExistingTracks(options.m_bOverwriteTrack); },
        [&] { return pManager->put_SearchPortsForRelay(options.m_bSearchRelayPort); },
        [&] { return pManager->put_RelayPort(relayPort); },
        [&] { return pManager->put_UserAgentName(CComBSTR(options.m_strClientIdentification)); },
        [&] { return pManager->put_BufferSize(options.m_nStreamingBufferSize); },
        [&] { return pManager->put_Proxy(CComBSTR(proxy)); },
    };
    for (const std::function<HRESULT()>& write : writes)
        if (FAILED(write()))
            return FALSE;
    return TRUE;
}

void CLocationList::Play(int nRow, const LOGON_INFO* pLogon) { PlayOrQueue(nRow, pLogon, ACTION_PLAY); }

BOOL CLocationList::PlayOrQueue(int nRow, const LOGON_INFO* pLogon, int nQueuedAction)
{
    const int row = ResolveRow(nRow);
    ITEM_DATA* data = GetRowData(row);
    if (!data)
        return FALSE;
    const std::string url = GetCellText(row, COLUMN_LOCATION);
    if (!IsPlayableAddress(url, "play"))
        return FALSE;
    const CMainOptions& options = *m_pHost->GetOptions();
    if (!options.m_bInternalPlayer) {
        PlayOutside(row, url);
        return FALSE;
    }

    // One station at a time: another one that runs, or has not ended yet,
    // is stopped and this request waits in the task queue for its end.
    const int active = GetActiveItem();
    const bool otherActive = active != -1 && active != row;
    if (otherActive || GetStoppingItem() != -1) {
        if (otherActive && IsRecording(active) && !m_pHost->AskYesNo(kStopRecordingQuestion))
            return FALSE;
        if (otherActive) {
            StopRecord(active, TRUE);
            StopPlay(active, TRUE);
            RedrawItems(active, active);
        }
        m_pHost->QueueTask(data->ID, nQueuedAction, pLogon);
        return TRUE;
    }

    CountPlay(row);
    const int before = data->State;
    data->State |= STATE_PLAYING;
    if (pLogon) {
        data->Logon = *pLogon;
        data->bLogonOffered = FALSE;
    }
    // This play tries the sound output anew.
    m_lSilentStation = -1;
    SetCellText(row, COLUMN_STATUS, ActivityText(static_cast<LONG>(data->ID)));
    ConfigureRipper(m_pRippersManager, data->TrackRecognition);
    const HRESULT hr = m_pRippersManager
        ? m_pRippersManager->AsyncPlay(CComBSTR(url), CComBSTR(options.m_strWorkFolder), static_cast<LONG>(data->ID))
        : E_FAIL;
    if (FAILED(hr)) {
        // A start that never happened brings no disconnect: the row goes
        // back to what it was, so nothing waits for that station.
        RestoreAfterRefusedStart(row, before);
        Log("Unable to play [" + url + "]", LOG_ERROR, TRUE);
        return FALSE;
    }
    RedrawItems(row, row);
    m_pHost->UpdateTitle();
    const std::vector<ITaskObserver*> observers = m_observers;
    for (ITaskObserver* observer : observers)
        observer->OnPlayStarted(static_cast<long>(data->ID));
    StartActiveRowTimer();
    return FALSE;
}

void CLocationList::Record(int nRow, const LOGON_INFO* pLogon)
{
    const int row = ResolveRow(nRow);
    ITEM_DATA* data = GetRowData(row);
    if (!data)
        return;
    const std::string url = GetCellText(row, COLUMN_LOCATION);
    if (!IsPlayableAddress(url, "record"))
        return;
    const CMainOptions& options = *m_pHost->GetOptions();

    const int before = data->State;
    data->State |= STATE_RECORDING;
    if (pLogon) {
        data->Logon = *pLogon;
        data->bLogonOffered = FALSE;
    }
    SetCellText(row, COLUMN_STATUS, ActivityText(static_cast<LONG>(data->ID)));
    CountPlay(row);
    ConfigureRipper(m_pRippersManager, data->TrackRecognition);
    const HRESULT hr = m_pRippersManager
        ? m_pRippersManager->AsyncRecord(CComBSTR(url), CComBSTR(options.m_strWorkFolder), static_cast<LONG>(data->ID))
        : E_FAIL;
    if (FAILED(hr)) {
        // A refused recording is no recording: nobody is told it started.
        RestoreAfterRefusedStart(row, before);
        Log("Unable to record [" + url + "]", LOG_ERROR, TRUE);
        return;
    }
    const long id = static_cast<long>(data->ID);
    const std::vector<ITaskObserver*> observers = m_observers;
    for (ITaskObserver* observer : observers)
        observer->OnRecordStarted(id);
    StartActiveRowTimer();
    // Each file recorded comes to the log from the ripper, by its path on
    // disk, when it is begun and when it is finished: at the start there
    // is none yet to name.
    const int shown = FindById(id);  // observers may have moved rows
    RedrawItems(shown, shown);
    m_pHost->UpdateTitle();
}

BOOL CLocationList::IsPlayableAddress(const std::string& url, const char* action)
{
    const STATION_ADDRESS address = CheckStationAddress(url);
    if (address.IsValid())
        return TRUE;
    Log(std::string("Unable to ") + action + " [" + PrintableAddress(url) + "]: " + address.reason, LOG_ERROR, TRUE);
    return FALSE;
}

void CLocationList::RestoreAfterRefusedStart(int nRow, int nStateBefore)
{
    ITEM_DATA* data = GetRowData(nRow);
    data->State = nStateBefore;
    if (!(nStateBefore & (STATE_PLAYING | STATE_RECORDING))) {
        data->Logon = {};
        data->bLogonOffered = FALSE;
        SetCellText(nRow, COLUMN_STATUS, kStatusFailed);
    } else {
        SetCellText(nRow, COLUMN_STATUS, ActivityText(static_cast<LONG>(data->ID)));
    }
    RedrawItems(nRow, nRow);
    m_pHost->UpdateTitle();
}

void CLocationList::StopRecord(int nRow, BOOL bAsynchronous) { Stop(nRow, STATE_RECORDING, bAsynchronous); }

void CLocationList::StopPlay(int nRow, BOOL bAsynchronous) { Stop(nRow, STATE_PLAYING, bAsynchronous); }

void CLocationList::Stop(int nRow, int nActivity, BOOL bAsynchronous)
{
    const int row = ResolveRow(nRow);
    ITEM_DATA* data = GetRowData(row);
    if (!data || !(data->State & nActivity))
        return;
    data->State &= ~nActivity;
    if (m_pRippersManager) {
        if (nActivity == STATE_RECORDING)
            bAsynchronous ? m_pRippersManager->AsyncStopRecord() : m_pRippersManager->StopRecord();
        else
            bAsynchronous ? m_pRippersManager->AsyncStopPlay() : m_pRippersManager->StopPlay();
    }
    SetCellText(row, COLUMN_STATUS, ActivityText(static_cast<LONG>(data->ID)));
    if (!(data->State & (STATE_PLAYING | STATE_RECORDING))) {
        // The station's end comes as its disconnect; until then no other
        // station starts. Without a manager there is nothing to wait for.
        if (m_pRippersManager)
            data->State |= STATE_STOPPING;
        data->Logon = {};
        data->bLogonOffered = FALSE;
        KillActiveRowTimer();
        SetRestingImage(row);
    }
    RedrawItems(row, row);
    m_pHost->UpdateTitle();
}

BOOL CLocationList::CanPlay()
{
    if (GetStoppingItem() != -1)
        return FALSE;
    LONG connecting = 0;
    if (m_pRippersManager && SUCCEEDED(m_pRippersManager->get_Connecting(&connecting)) && connecting == 1)
        return FALSE;
    return TRUE;
}

BOOL CLocationList::CanRecord(int nRow)
{
    const int row = ResolveRow(nRow);
    if (row == -1)
        return FALSE;
    LONG connecting = 0;
    if (m_pRippersManager && SUCCEEDED(m_pRippersManager->get_Connecting(&connecting)) && connecting != 0)
        return FALSE;
    if (GetRowState(row) & (STATE_PLAYING | STATE_RECORDING))
        return TRUE;
    LONG playing = 0, recording = 0;
    if (!m_pRippersManager || FAILED(m_pRippersManager->get_Playing(&playing)))
        return FALSE;
    return SUCCEEDED(m_pRippersManager->get_Recording(&recording)) && playing == 0 && recording == 0 &&
        GetStoppingItem() == -1;
}

void CLocationList::OnOptionsChanged()
{
    if (m_pRippersManager)
        m_pRippersManager->put_BufferSize(m_pHost->GetOptions()->m_nStreamingBufferSize);
}

void CLocationList::OnWorkFolderChanged() {}

void CLocationList::RunDefaultAction(int nRow)
{
    if (nRow < 0 || nRow >= GetItemCount())
        return;
    switch (m_pHost->GetOptions()->m_nNewURLAction) {
    case 0: Play(nRow, nullptr); break;
    case 1: RecordIfAllowed(nRow); break;
    case 2:
        // Both wait together in the queue when another station runs.
        if (!PlayOrQueue(nRow, nullptr, ACTION_PLAY_RECORD))
            RecordIfAllowed(nRow);
        break;
    default: break;
    }
}

void CLocationList::RecordIfAllowed(int nRow)
{
    // The Record command's own test: the manager serves one station, so a
    // new one is not recorded beside another.
    if (IsActive(nRow) || CanRecord(nRow)) {
        Record(nRow, nullptr);
        return;
    }
    Log("[" + GetCellText(nRow, COLUMN_LOCATION) + "] was not recorded: another station is running", LOG_NOTE);
}

void CLocationList::PlayLocation(long nStationId, const LOGON_INFO* pLogon)
{
    const int row = FindById(nStationId);
    if (row != -1)
        Play(row, pLogon);
}

void CLocationList::RecordLocation(long nStationId, const LOGON_INFO* pLogon)
{
    const int row = FindById(nStationId);
    if (row != -1)
        Record(row, pLogon);
}

void CLocationList::StopPlayLocation(long nStationId)
{
    const int row = FindById(nStationId);
    if (row != -1)
        StopPlay(row, TRUE);
}

void CLocationList::StopRecordLocation(long nStationId)
{
    const int row = FindById(nStationId);
    if (row != -1)
        StopRecord(row, TRUE);
}

void CLocationList::PlayOutside(int nRow, const std::string& url)
{
    const CMainOptions& options = *m_pHost->GetOptions();
    std::vector<std::string> command;
    if (options.m_bDefaultPlayer) {
        command = GetDefaultPlayerCommand(url);
        if (command.empty()) {
            m_pHost->ShowError(kNoDefaultPlayerText);
            return;
        }
    } else if (options.m_bExternalPlayer) {
        command = {options.m_strExternalPlayerPath, url};
    } else {
        return;
    }
    CountPlay(nRow);
    if (!m_pHost->StartProgram(command))
        Log("Unable to start the player '" + command.front() + "' for [" + url + "]", LOG_ERROR, TRUE);
}

// --- Commands -------------------------------------------------------------------

void CLocationList::OnPlay()
{
    if (!CanPlay())
        return;
    if (IsPlaying(kSelectedRow))
        StopPlay(kSelectedRow, TRUE);
    else
        Play(kSelectedRow, nullptr);
}

void CLocationList::OnRecord()
{
    if (!CanRecord(kSelectedRow))
        return;
    if (IsRecording(kSelectedRow))
        StopRecord(kSelectedRow, TRUE);
    else
        Record(kSelectedRow, nullptr);
}

void CLocationList::OnStop()
{
    const int row = GetActiveItem();
    if (row == -1)
        return;
    StopRecord(row, TRUE);
    StopPlay(row, TRUE);
}

BOOL CLocationList::IsSelectionInSight() const
{
    // Out of the window (in the tray, minimised) the commands still act on
    // the station chosen last; on screen only while the list shows.
    const QWidget* top = window();
    return HasSelection() && (!top->isVisible() || top->isMinimized() || isVisibleTo(top));
}

void CLocationList::OnUpdatePlay(CCmdUI* pCmdUI)
{
    pCmdUI->Enable(CanPlay() && IsSelectionInSight());
    pCmdUI->SetCheck(IsPlaying(kSelectedRow) ? 1 : 0);
}

void CLocationList::OnUpdateRecord(CCmdUI* pCmdUI)
{
    pCmdUI->Enable(CanRecord(kSelectedRow) && IsSelectionInSight());
    pCmdUI->SetCheck(IsRecording(kSelectedRow) ? 1 : 0);
}

void CLocationList::OnUpdateStop(CCmdUI* pCmdUI) { pCmdUI->Enable(GetActiveItem() != -1); }
