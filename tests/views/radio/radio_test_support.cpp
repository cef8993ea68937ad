/*
 * Stands in for everything the station list talks to, so a test can drive the list and then read
 * back what it did. Calls on the rippers manager double pass through Enter, which appends them to
 * calls and picks the HRESULT, while property values live in the longs and texts maps that the
 * test fills. The host double keeps a separate record for each kind of output and adds what the
 * user would see to shown, which preserves the order across kinds. StationListTest wires the
 * doubles to a fresh list: saved settings are removed first, then the manager, the host and the
 * list are set up in that order.
 */
#include "radio_test_support.h"

#include "app/framework/view.h"
#include "app/secret_text.h"
#include "app/services/view_factories.h"

#include "support/temp_dir.h"

#include <QItemSelectionModel>

#include "win32/registry.h"

#include <cstdio>

namespace radio::test {

CComPtr<CFakeRippersManager> CFakeRippersManager::Create()
{
    CComObject<CFakeRippersManager>* object = nullptr;
    CComObject<CFakeRippersManager>::CreateInstance(&object);
    // As in ATL, CreateInstance hands out an object without a reference, so this CComPtr takes the
    // first one and the object lives as long as such pointers hold it.
    return CComPtr<CFakeRippersManager>(object);
}

std::vector<std::string> CFakeRippersManager::CallsOf(const std::string& prefix) const
{
    std::vector<std::string> found;
    for (const std::string& call : calls)
        if (call.compare(0, prefix.size(), prefix) == 0)
            found.push_back(call);
    return found;
}

HRESULT CFakeRippersManager::Enter(const std::string& call)
{
    calls.push_back(call);
    // Results are keyed by the member alone: "put_Volume|50" is looked up as "put_Volume". A call
    // without a bar is looked up whole, because substr then runs to the end.
    const auto found = results.find(call.substr(0, call.find('|')));
    return found == results.end() ? S_OK : found->second;
}

HRESULT CFakeRippersManager::Request(const char* member, BSTR url, BSTR path, LONG lParam)
{
    return Enter(std::string(member) + "|" + ocom::FromBSTR(url) + "|" + ocom::FromBSTR(path) + "|" +
                 std::to_string(lParam));
}

STDMETHODIMP CFakeRippersManager::Play(BSTR MediaUrl, BSTR bFilePath, LONG lParam)
{
    return Request("Play", MediaUrl, bFilePath, lParam);
}

STDMETHODIMP CFakeRippersManager::Record(BSTR MediaUrl, BSTR bFilePath, LONG lParam)
{
    return Request("Record", MediaUrl, bFilePath, lParam);
}

STDMETHODIMP CFakeRippersManager::AsyncPlay(BSTR MediaUrl, BSTR bFilePath, LONG lParam)
{
    return Request("AsyncPlay", MediaUrl, bFilePath, lParam);
}

STDMETHODIMP CFakeRippersManager::AsyncRecord(BSTR MediaUrl, BSTR bFilePath, LONG lParam)
{
    return Request("AsyncRecord", MediaUrl, bFilePath, lParam);
}

HRESULT CFakeRippersManager::GetLong(const std::string& name, LONG* pVal)
{
    // The value is written before the result is chosen, so a getter told to fail still fills pVal.
    // A name the test never set reads as 0. SourceIndentify comes through here too and is
    // therefore recorded as "get_SourceIndentify".
    const auto found = longs.find(name);
    *pVal = found == longs.end() ? 0 : found->second;
    return Enter("get_" + name);
}

HRESULT CFakeRippersManager::PutLong(const std::string& name, LONG value)
{
    const HRESULT hr = Enter("put_" + name + "|" + std::to_string(value));
    // A put told to fail is still recorded in calls, but the stored value stays, so the next get
    // answers the old one.
    if (SUCCEEDED(hr))
        longs[name] = value;
    return hr;
}

HRESULT CFakeRippersManager::GetText(const std::string& name, BSTR* pVal)
{
    const auto found = texts.find(name);
    *pVal = ocom::ToBSTR(found == texts.end() ? std::string() : found->second);
    return Enter("get_" + name);
}

HRESULT CFakeRippersManager::PutText(const std::string& name, BSTR value)
{
    const HRESULT hr = Enter("put_" + name + "|" + ocom::FromBSTR(value));
    if (SUCCEEDED(hr))
        texts[name] = ocom::FromBSTR(value);
    return hr;
}

void CRecordingHost::AddLogEntry(const std::string& text, int nKind, BOOL bShowLog)
{
    log.push_back({text, nKind, bShowLog});
    // The bShowLog flag is kept only in log; shown carries the text and kind.
    shown.push_back({"log", text, nKind});
}

void CRecordingHost::SetStatusText(const std::string& text, int nPane)
{
    panes[nPane] = text;
    shown.push_back({"status" + std::to_string(nPane), text});
}

void CRecordingHost::SetProgressMode(int nMode, BOOL bManual)
{
    progressModes.emplace_back(nMode, bManual);
    shown.push_back({"progress", "", nMode});
}

void CRecordingHost::SetProgressPos(int nPercent)
{
    progressPositions.push_back(nPercent);
    shown.push_back({"position", "", nPercent});
}

void CRecordingHost::SetTrayTip(const std::string& text)
{
    trayTips.push_back(text);
    shown.push_back({"tray", text});
}

void CRecordingHost::UpdateTitle()
{
    // Counted even without a list, so titleUpdates can be higher than the number of titles.
    ++titleUpdates;
    if (!list)
        return;
    // The director's rule (the active station when it records or the
    // selected one plays), shown as the document shows a title: without a
    // login in the address.
    std::string title = "No URL";
    // Either row can satisfy the test, but the address is taken from the active row in both cases.
    if (list->IsRecording(kActiveRow) || list->IsPlaying(kSelectedRow))
        title = WithoutUrlSecrets(list->GetLocationUrl(kActiveRow));
    titles.push_back(title);
    shown.push_back({"title", title});
}

int CRecordingHost::QueueTask(UINT nLocationId, int nAction, const LOGON_INFO* pLogon)
{
    // The login is copied, so the record does not depend on the caller's structure; a null pLogon
    // becomes nullopt, which differs from an empty login.
    queued.push_back({nLocationId, nAction, pLogon ? std::optional<LOGON_INFO>(*pLogon) : std::nullopt});
    return 1;
}

BOOL CRecordingHost::AskYesNo(const std::string& text)
{
    questions.push_back(text);
    shown.push_back({"question", text});
    return yesNoAnswer;
}

void CRecordingHost::ShowError(const std::string& text)
{
    errors.push_back(text);
    shown.push_back({"error", text});
}

int CRecordingHost::RunAuthDialog(CAuthDlg& dialog)
{
    ++authDialogs;
    authServers.push_back(dialog.m_strServer);
    // The fields are noted before authAnswer runs, since it may change them.
    shown.push_back({"dialog", dialog.m_strServer + " " + dialog.m_strRealm + " " + dialog.m_strUserName});
    return authAnswer ? authAnswer(dialog) : IDCANCEL;
}

BOOL CRecordingHost::StartProgram(const std::vector<std::string>& argv)
{
    programs.push_back(argv);
    return programStarts;
}

std::vector<std::string> CRecordingHost::LogTexts() const
{
    std::vector<std::string> texts;
    for (const LogLine& line : log)
        texts.push_back(line.text);
    return texts;
}

void CRecordingHost::Clear()
{
    // Login dialog counts and servers, scheduled stations and drags are kept, as are the options
    // and the prepared answers. A test that calls this midway must compare those against their
    // earlier values.
    log.clear();
    panes.clear();
    shown.clear();
    progressModes.clear();
    progressPositions.clear();
    trayTips.clear();
    titleUpdates = 0;
    titles.clear();
    queued.clear();
    questions.clear();
    errors.clear();
    programs.clear();
}

void StationListTest::SetUp()
{
    orvane::test::qtTestApp();
    // Each test starts from the list's default columns, grid and sort.
    RegDeleteTree(HKEY_CURRENT_USER, "Software\\Quellix\\Orvane\\CLocationList");
    // ... and without the station file an earlier test left.
    std::remove(CLocationList::GetStationFilePath().c_str());
    manager = CFakeRippersManager::Create();
    host.manager = manager.p;
    list = std::make_unique<CLocationList>(nullptr, &host);
    // Set before the initial update, so that a title update during it can already ask the list.
    // The observer is added last and sees only later runs.
    host.list = list.get();
    list->resize(900, 400);
    SendInitialUpdate(list.get());
    list->AddObserver(&observer);
}

void StationListTest::TearDown()
{
    // The list goes first because it was built on a pointer to the host; the two references to the
    // manager are dropped after it.
    list.reset();
    host.manager.Release();
    manager.Release();
}

bool StationFileSaved(CLocationList& list, int boundMs)
{
    CStationFileSaver* saver = list.GetStationFileSaver();
    // A missing saver or a save still pending after boundMs gives false, as does a failed build or
    // differing file content below.
    if (!saver || !orvane::test::qtRunUntil([&] { return !saver->IsPending(); }, boundMs))
        return false;
    std::string text;
    return list.BuildStationFile(&text) == 0 && orvane::test::readFile(saver->GetPath()) == text;
}

int StationListTest::Add(const std::string& url, int trackRecognition, UINT id)
{
    LOCATION_ENTRY entry;
    entry.URL = url;
    entry.TrackRecognition = trackRecognition;
    entry.ID = id;
    return list->AddLocation(&entry);
}

std::string StationListTest::Cell(int row, int column) const { return list->GetCellText(row, column); }

void StationListTest::Select(int row)
{
    // SetItemState changes the given row only, so rows selected earlier must be cleared first to
    // leave a single selection.
    list->selectionModel()->clearSelection();
    list->SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

}  // namespace radio::test
