// The station list as the sink of the rippers manager's events: each event
// updates its station's row, the status bar, the progress pane, the tray tip
// and the log, the end of a run goes to the observers, and a stream's
// request for a login is answered from the row or through the login dialog.
#include "views/radio/location_list.h"

#include "views/radio/auth_dlg.h"
#include "views/radio/location_list_sink.h"

#include "app/app_messages.h"
#include "app/log_text.h"
#include "app/secret_text.h"
#include "app/services/view_factories.h"

#include "com/bstr.h"

#include <algorithm>

namespace {

constexpr LONG kNotAStation = -1;
constexpr int kProgressOff = 0;
constexpr int kProgressConnecting = 1;
constexpr int kProgressBuffering = 2;
constexpr int kProgressPlaying = 3;
constexpr int kMaxPercent = 100;
constexpr long kBytesPerK = 1024;
constexpr long kHertzPerKhz = 1000;

std::string text(BSTR value) { return ocom::FromBSTR(value); }

// The login or password argument: a VARIANT that is empty or holds a BSTR
// (a reference has already been followed); null when it is anything else.
VARIANT* credentialArgument(VARIANT* argument)
{
    if (!argument)
        return nullptr;
    return argument->vt == VT_EMPTY || argument->vt == VT_NULL || argument->vt == VT_BSTR ? argument : nullptr;
}

void setText(VARIANT* target, const std::string& value)
{
    VariantClear(target);
    target->vt = VT_BSTR;
    target->bstrVal = ocom::ToBSTR(value);
}

// Overwrites a secret before its memory is given back.
void wipe(std::string& secret)
{
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

}  // namespace

void CLocationList::ConnectToManager()
{
    m_pRippersManager = m_pHost->GetRippersManager();
    if (!m_pRippersManager)
        return;
    // Without the connection the list still plays and records, but follows
    // nothing of it.
    CComPtr<CLocationListSink> sink = CLocationListSink::Create(this);
    CComPtr<IConnectionPointContainer> container;
    CComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    if (!sink || FAILED(m_pRippersManager.QueryInterface(&container)) ||
        FAILED(container->FindConnectionPoint(DIID__IXStreamRipperEvents, &point)) ||
        FAILED(point->Advise(static_cast<_IXStreamRipperEvents*>(sink.p), &cookie))) {
        if (sink)
            sink->Detach();
        Log("The station list cannot follow the rippers manager's events", LOG_ERROR);
        return;
    }
    m_pSink = sink;
    m_dwCookie = cookie;
}

void CLocationList::DisconnectFromManager()
{
    if (m_pSink) {
        m_pSink->Detach();
        CComPtr<IConnectionPointContainer> container;
        CComPtr<IConnectionPoint> point;
        if (m_pRippersManager && SUCCEEDED(m_pRippersManager.QueryInterface(&container)) &&
            SUCCEEDED(container->FindConnectionPoint(DIID__IXStreamRipperEvents, &point)))
            point->Unadvise(m_dwCookie);
        m_dwCookie = 0;
        m_pSink.Release();
    }
    m_pRippersManager.Release();
}

// --- Connection -------------------------------------------------------------------

HRESULT CLocationList::OnConnecting(BSTR MediaUrl, LONG lParam)
{
    if (lParam == kNotAStation)
        return S_OK;
    const int active = FindById(lParam);
    if (lParam == m_lPlayedStation && active != -1 && IsActive(active)) {
        // Its connection was lost: the ripper says each try and its
        // outcome in the log; the row and the status bar say it goes on.
        m_lReconnectingStation = lParam;
        m_pHost->SetProgressMode(kProgressConnecting, FALSE);
        SetStatus("Reconnecting...", kPaneConnection);
        SetCellText(active, COLUMN_STATUS, ActivityText(lParam));
        SetTrayTip("Reconnecting to [" + text(MediaUrl) + "]");
        return S_OK;
    }
    std::string message = "Connecting to [" + text(MediaUrl) + "]";
    // The connecting station's own row, spelt out while it runs; a station
    // not yet described or measured leaves those lines out.
    const int row = FindById(lParam);
    if (row != -1 && IsActive(row)) {
        const std::string description = GetCellText(row, COLUMN_DESCRIPTION);
        const std::string bitrate = GetCellText(row, COLUMN_BITRATE);
        if (!description.empty())
            message += "\n(" + description + ")";
        if (!bitrate.empty())
            message += "\nbitrate=" + bitrate + " kbps";
    }
    m_pHost->SetProgressMode(kProgressConnecting, FALSE);
    SetStatus("Connecting...", kPaneConnection);
    SetTrayTip(message);
    Log(message, LOG_NOTE);
    return S_OK;
}

HRESULT CLocationList::OnConnected(BSTR MediaUrl, LONG lParam)
{
    if (lParam == kNotAStation)
        return S_OK;
    // Connected: a later login request is a new connection's.
    const int row = FindById(lParam);
    if (ITEM_DATA* data = GetRowData(row))
        data->bLogonOffered = FALSE;
    const bool back = lParam == m_lReconnectingStation;
    m_lReconnectingStation = -1;
    if (back && row != -1 && IsActive(row))
        SetCellText(row, COLUMN_STATUS, ActivityText(lParam));
    const std::string message = (back ? "Reconnected to " : "Connected to ") + text(MediaUrl);
    SetStatus("Connected", kPaneConnection);
    SetTrayTip(message);
    Log(message, LOG_INFO);
    return S_OK;
}

HRESULT CLocationList::OnDisconnected(BSTR, LONG lParam)
{
    if (lParam == kNotAStation)
        return S_OK;
    if (lParam == m_lSilentStation)
        m_lSilentStation = -1;
    if (lParam == m_lPlayedStation)
        m_lPlayedStation = -1;
    if (lParam == m_lReconnectingStation)
        m_lReconnectingStation = -1;
    m_pHost->SetProgressMode(kProgressOff, FALSE);
    SetStatus("Disconnected", kPaneConnection);
    SetStatus("", kPaneBuffer);
    SetStatus("", kPaneAudioFormat);
    BOOL failed = FALSE;
    const int row = FindById(lParam);
    if (ITEM_DATA* data = GetRowData(row)) {
        if (data->State & (STATE_PLAYING | STATE_RECORDING)) {
            // Ended while it should still run.
            data->Logon = {};
            SetCellText(row, COLUMN_STATUS, kStatusFailed);
            KillActiveRowTimer();
            SetRestingImage(row);
            failed = TRUE;
        }
        data->State = 0;
        data->bLogonOffered = FALSE;
        RedrawItems(row, row);
        // The title follows once the row is idle, so it shows no ended station.
        if (failed)
            m_pHost->UpdateTitle();
    }
    const std::vector<ITaskObserver*> observers = m_observers;
    for (ITaskObserver* observer : observers)
        observer->OnLocationStopped(lParam, failed);
    return S_OK;
}

// --- Errors and messages ----------------------------------------------------------

void CLocationList::LogErrorEvent(LONG nCode, BSTR ErrorString)
{
    Log(FormatErrorText(text(ErrorString), nCode), LOG_ERROR, TRUE);
}

HRESULT CLocationList::OnNetworkError(LONG ErrorCode, BSTR ErrorString, LONG lParam)
{
    if (lParam != kNotAStation)
        LogErrorEvent(ErrorCode, ErrorString);
    return S_OK;
}

HRESULT CLocationList::OnRippingError(LONG ErrorCode, BSTR ErrorString, LONG lParam)
{
    if (lParam != kNotAStation)
        LogErrorEvent(ErrorCode, ErrorString);
    return S_OK;
}

HRESULT CLocationList::OnAudioError(LONG AudioError, BSTR AudioErrorString, LONG lParam)
{
    if (lParam == kNotAStation)
        return S_OK;
    LogErrorEvent(AudioError, AudioErrorString);
    // Nothing can be heard: the status bar stops saying it plays; the
    // station goes on (recorded, relayed).
    if (AudioError == kAudioErrorSoundOutput) {
        m_lSilentStation = lParam;
        SetStatus(ActivityText(lParam), kPaneConnection);
        const int row = FindById(lParam);
        if (row != -1 && IsActive(row))
            SetCellText(row, COLUMN_STATUS, ActivityText(lParam));
    }
    return S_OK;
}

HRESULT CLocationList::OnRipperInternalMessage(BSTR InfoString, LONG lParam)
{
    if (lParam != kNotAStation)
        Log(text(InfoString), LOG_INFO);
    return S_OK;
}

// A station being reconnected talks to its server at each try: the log has
// one line for each try, the ripper's, and not the request and answer too.
HRESULT CLocationList::OnRipperIncomingMessage(BSTR InfoString, LONG lParam)
{
    if (lParam != kNotAStation && lParam != m_lReconnectingStation)
        Log(text(InfoString), LOG_SUCCESS);
    return S_OK;
}

HRESULT CLocationList::OnRipperOutgoingMessage(BSTR InfoString, LONG lParam)
{
    if (lParam != kNotAStation && lParam != m_lReconnectingStation)
        Log(text(InfoString), LOG_NOTE);
    return S_OK;
}

// --- Buffer -----------------------------------------------------------------------

HRESULT CLocationList::OnStartBuffering(LONG lParam)
{
    if (lParam == kNotAStation || lParam == m_lSilentStation)
        return S_OK;
    m_pHost->SetProgressMode(kProgressBuffering, TRUE);
    // The player runs dry while its station is away: that is still the news.
    SetStatus(lParam == m_lReconnectingStation ? "Reconnecting..." : "Buffering...", kPaneConnection);
    SetStatus("0%", kPaneBuffer);
    m_pHost->SetProgressPos(0);
    return S_OK;
}

HRESULT CLocationList::OnBufferContentChanged(LONG Percents, LONG lParam)
{
    if (lParam == kNotAStation || lParam == m_lSilentStation)
        return S_OK;
    const int percent = std::clamp<int>(Percents, 0, kMaxPercent);
    m_pHost->SetProgressPos(percent);
    SetStatus(std::to_string(percent) + "%", kPaneBuffer);
    return S_OK;
}

HRESULT CLocationList::OnBufferFull(LONG lParam)
{
    if (lParam == kNotAStation)
        return S_OK;
    m_pHost->SetProgressMode(kProgressPlaying, FALSE);
    SetStatus(lParam == m_lSilentStation ? ActivityText(lParam) : std::string("Playing..."), kPaneConnection);
    return S_OK;
}

// --- Tracks -----------------------------------------------------------------------

HRESULT CLocationList::OnRippingNewTrack(BSTR, LONG lParam)
{
    if (lParam == kNotAStation)
        return S_OK;
    m_pHost->SetProgressMode(kProgressPlaying, FALSE);
    const int row = FindById(lParam);
    if (row != -1 && (GetRowState(row) & (STATE_PLAYING | STATE_RECORDING))) {
        m_lPlayedStation = lParam;
        SetStatus(ActivityText(lParam), kPaneConnection);
        m_pHost->UpdateTitle();
    }
    return S_OK;
}

HRESULT CLocationList::OnPlayingNewTrack(BSTR TrackName, LONG lParam) { return OnRippingNewTrack(TrackName, lParam); }

HRESULT CLocationList::OnFinishRippingTrack(BSTR TrackName, LONG lParam)
{
    if (lParam == kNotAStation)
        return S_OK;
    const int row = FindById(lParam);
    // A track ends inside a run as well: the row says "Finished" only
    // once it has stopped. The ripper's own lines name each recorded file
    // by its path; this one ends the run.
    if (row != -1 && !(GetRowState(row) & (STATE_PLAYING | STATE_RECORDING)))
        SetCellText(row, COLUMN_STATUS, kStatusFinished);
    const std::string message = "Track: '" + text(TrackName) + "' finished";
    SetTrayTip(message);
    Log(message, LOG_SUCCESS);
    return S_OK;
}

HRESULT CLocationList::OnRippingProgress(LONG lParam)
{
    if (lParam == kNotAStation || !m_pRippersManager)
        return S_OK;
    const int row = FindById(lParam);
    if (row == -1)
        return S_OK;
    LONG bitrate = 0, total = 0;
    CComBSTR track, name;
    const bool described = !GetCellText(row, COLUMN_DESCRIPTION).empty();
    if (FAILED(m_pRippersManager->get_StreamBitRate(&bitrate)) ||
        FAILED(m_pRippersManager->get_TotalRippedDataSize(&total)) ||
        FAILED(m_pRippersManager->get_PlayingTrackName(&track)) ||
        (!described && FAILED(m_pRippersManager->get_StreamName(&name))))
        return S_OK;
    if (!described)
        SetCellText(row, COLUMN_DESCRIPTION, name.ToUtf8());
    SetCellText(row, COLUMN_SIZE, std::to_string(static_cast<long>(total) / kBytesPerK) + " K");
    SetCellText(row, COLUMN_BITRATE, std::to_string(bitrate));
    SetCellText(row, COLUMN_TRACK_INFO, TrackInfoText(track.ToUtf8()));
    return S_OK;
}

HRESULT CLocationList::OnAudioSettings(LONG SamplesPerSec, LONG Channels, LONG lParam)
{
    if (lParam == kNotAStation)
        return S_OK;
    LONG bitrate = 0;
    if (!m_pRippersManager || FAILED(m_pRippersManager->get_StreamBitRate(&bitrate)))
        bitrate = 0;
    SetStatus(std::to_string(bitrate) + "b " + std::to_string(SamplesPerSec / kHertzPerKhz) + "Khz " +
                  std::to_string(Channels) + "c",
              kPaneAudioFormat);
    return S_OK;
}

// --- Login --------------------------------------------------------------------

HRESULT CLocationList::OnAcquireCredentials(BSTR MediaUrl, BSTR Realm, VARIANT* Login, VARIANT* Password, LONG lParam)
{
    if (lParam == kNotAStation)
        return E_FAIL;
    VARIANT* login = credentialArgument(Login);
    VARIANT* password = credentialArgument(Password);
    // The login goes to the station that asks for it, and to no other.
    const int row = FindById(lParam);
    if (!login || !password || row == -1)
        return E_FAIL;
    return AnswerCredentials(row, login, password, WithoutUrlSecrets(text(MediaUrl)), text(Realm)) ? S_OK : E_FAIL;
}

BOOL CLocationList::AnswerCredentials(int nRow, VARIANT* pLogin, VARIANT* pPassword, const std::string& server,
                                      const std::string& realm)
{
    ITEM_DATA* data = GetRowData(nRow);
    // The row's own login once per connection: a second request means it
    // was refused, and the user is asked instead of the server again.
    if (!data->Logon.Login.empty() && !data->Logon.Password.empty() && !data->bLogonOffered) {
        data->bLogonOffered = TRUE;
        setText(pLogin, data->Logon.Login);
        setText(pPassword, data->Logon.Password);
        return TRUE;
    }
    // Over the program's window, where the user looks.
    CAuthDlg dialog(window());
    dialog.m_strServer = server;
    dialog.m_strRealm = realm;
    if (pLogin->vt == VT_BSTR)
        dialog.m_strUserName = text(pLogin->bstrVal);
    if (pPassword->vt == VT_BSTR)
        dialog.m_strPassword = text(pPassword->bstrVal);
    VariantClear(pLogin);
    VariantClear(pPassword);
    // The row may go while the dialog runs: nothing of it is used after.
    const int answer = m_pHost->RunAuthDialog(dialog);
    if (answer == IDOK) {
        setText(pLogin, dialog.m_strUserName);
        setText(pPassword, dialog.m_strPassword);
    }
    wipe(dialog.m_strPassword);
    return answer == IDOK;
}
