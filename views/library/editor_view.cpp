/*
 * Hosts the stream editor control and does the file work behind its events. CEditorCntrItem keeps
 * m_streams in step with the control: an index from an event is an index into that list, so a
 * handler that inserts, splits or merges must change both in the same order. Preview runs in
 * CPlayData, which listens to the engine, moves the control's pointer and, at the end of a stream,
 * calls back into the item's Play for the next one. CEditorView creates the item and its host
 * window together; Deactivate stops the preview before it lets go of the control.
 */
#include "views/library/editor_view.h"

#include "views/library/mp3_cutter.h"
#include "views/library/split_data_object.h"

#include "ForklineLib.h"

#include "movie/ax_window.h"

#include "com/bstr.h"
#include "com/runtime.h"

#include <QApplication>
#include <QDrag>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QResizeEvent>
#include <QUrl>

#include <sys/stat.h>

#include <climits>
#include <cstdio>

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileSplitterClass = "{53B5DDBD-55B6-4EAC-B7E5-E41AD93CF4FF}";
// Preview events carry this lParam.
constexpr LONG kPreviewParam = -1;
// Also the unit in which silence is counted: 50 polls of 200 ms are the ten seconds of
// kStartQuietPolls.
constexpr int kPollMs = 200;
// The engine reads a file in blocks of about this size and never counts the
// last, partial one; a stream has ended when no byte came for three blocks'
// worth of its audio, and at least a second.
constexpr int64_t kReadBlock = 4096;
constexpr int64_t kQuietBlocks = 3;
constexpr int64_t kMinQuietMs = 1000;
// A cut leaves no part shorter than this: a second of audio.
constexpr int64_t kShortestPart = kStreamTimeUnitsPerSecond;
// Polls without a byte that a starting engine is given on top: ten seconds.
constexpr int kStartQuietPolls = 50;

// The new string goes straight into m_str, so the returned object owns it and frees it.
CComBSTR Bstr(const std::string& text)
{
    CComBSTR bstr;
    bstr.m_str = ocom::ToBSTR(text);
    return bstr;
}

// Gives -1 for a missing file and for anything that is not a regular file, such as a folder. An
// empty file gives 0 and passes the callers' "< 0" tests.
int64_t FileSize(const fs::path& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return static_cast<int64_t>(info.st_size);
}

// base + suffix + extension in folder, for the first suffix whose names
// are all free: "(1)"/"(2)", then "(3)"/"(4)" ... (count names per try).
std::vector<fs::path> FreeNames(const fs::path& folder, const std::string& base, const std::string& extension,
                                int count, bool numberFirst)
{
    // With two names and numberFirst, "song" is tried as song(1) and song(2), then as song(3) and
    // song(4). With one name and no numberFirst, the plain name is tried first, then (1), then
    // (2): on the second try number is 2 and one is taken off.
    for (int attempt = 0;; ++attempt) {
        std::vector<fs::path> names;
        for (int i = 0; i < count; ++i) {
            const int number = attempt * count + i + 1;
            const std::string suffix =
                numberFirst || attempt > 0 ? "(" + std::to_string(number - (numberFirst ? 0 : 1)) + ")" : "";
            names.push_back(folder / (base + suffix + extension));
        }
        bool free = true;
        // symlink_status does not follow links, so a link whose target is gone still counts as a
        // name in use.
        std::error_code ec;
        for (const fs::path& name : names)
            free = free && !fs::exists(fs::symlink_status(name, ec));
        if (free)
            return names;
    }
}

}  // namespace

// Linear over the whole file: with size 1,000,000 and length 200, time 50 is byte 250,000. A
// length of zero or less gives 0 instead of a division by zero.
int64_t CStreamInfo::ByteOffset(int64_t t) const
{
    if (length <= 0)
        return 0;
    // Taken in floating point because size * t can be larger than 64 bits hold.
    return static_cast<int64_t>(static_cast<long double>(size) * t / length);
}

// Both directions cut off the fraction, so a time turned into a byte and back may come out
// slightly lower.
int64_t CStreamInfo::TimeOffset(int64_t b) const
{
    if (size <= 0)
        return 0;
    return static_cast<int64_t>(static_cast<long double>(length) * b / size);
}

// --- preview -------------------------------------------------------------

CPlayData::CPlayData()
{
    m_poll.setInterval(kPollMs);
    // The timer is a member, so the connection and its captured this end with the object. It runs
    // between Play and Stop.
    QObject::connect(&m_poll, &QTimer::timeout, [this] { Follow(true); });
}

CPlayData::~CPlayData() { Stop(); }

// Expects Stop to have run before, as CEditorCntrItem::Play sees to: the sink is advised and the
// engine taken here without undoing an earlier start.
bool CPlayData::Play(CEditorCntrItem* pItem, int nIndex, int64_t nStartPoint)
{
    m_pItem = pItem;
    m_nIndex = nIndex;
    // A reference of the preview's own; Stop drops it while the item keeps the engine for the next
    // preview.
    m_spRipper = pItem->Ripper();
    if (!m_spRipper)
        return false;
    m_sink.Advise(m_spRipper);
    const CStreamInfo& stream = pItem->Streams()[nIndex];
    m_nSize = stream.size;
    // Kept for Follow, which adds the engine's byte count to it to get the place in the file.
    m_nStartOffset = stream.ByteOffset(nStartPoint);
    CComBSTR url = Bstr("file://" + stream.path.string());
    CComBSTR folder = Bstr(stream.path.parent_path().string());
    if (FAILED(m_spRipper->Play(url.m_str, folder.m_str, kPreviewParam)))
        return false;
    // The engine seeks by a 32-bit byte position.
    m_spRipper->Seek(static_cast<LONG>(std::min<int64_t>(m_nStartOffset, LONG_MAX)));
    // No real count is -1, so the first poll is not taken for a quiet one even when no byte has
    // come yet.
    m_nLastPlayed = -1;
    m_nQuietPolls = 0;
    // The average rate of this file; both lower bounds of 1 keep the divisions here and below from
    // dividing by zero.
    const int64_t bytesPerSecond =
        std::max<int64_t>(1, stream.size * kStreamTimeUnitsPerSecond / std::max<int64_t>(1, stream.length));
    // At 16,000 bytes a second three blocks last 768 ms, so the minimum of 1000 ms holds and the
    // limit is 1000 / 200 + 1 = 6 polls. At 8,000 bytes a second they last 1536 ms, which makes 8
    // polls.
    const int64_t quietMs = std::max(kMinQuietMs, kQuietBlocks * kReadBlock * 1000 / bytesPerSecond);
    m_nQuietPollsAtEnd = static_cast<int>(std::min<int64_t>(quietMs / kPollMs + 1, INT_MAX));
    m_poll.start();
    return true;
}

// May be called again at any time: a second call finds no engine and changes nothing. Clearing
// m_pItem at the end makes IsPlaying false and turns late events into no-ops.
void CPlayData::Stop()
{
    m_poll.stop();
    if (m_spRipper) {
        m_spRipper->StopPlay();
        m_sink.Unadvise(m_spRipper);
        m_spRipper.Release();
    }
    m_pItem = nullptr;
}

HRESULT CPlayData::OnRippingError(LONG, BSTR, LONG lParam)
{
    // Stops through the item rather than here, so that the control leaves its playing state as
    // well.
    if (lParam == kPreviewParam && m_pItem)
        m_pItem->Stop();
    return S_OK;
}

HRESULT CPlayData::OnRippingProgress(LONG lParam)
{
    if (lParam == kPreviewParam)
        Follow(false);
    return S_OK;
}

// Runs from the timer and from progress events. Quiet polls are counted for the timer alone,
// because the limit is a time measured in poll intervals and events come at their own pace.
void CPlayData::Follow(bool bPolled)
{
    if (!m_spRipper || !m_pItem)
        return;
    // playing starts as 1 because a progress event does not ask for it, and must not look like a
    // stopped engine.
    LONG played = 0, playing = 1;
    m_spRipper->get_TotalRippedDataSize(&played);
    if (bPolled) {
        m_spRipper->get_Playing(&playing);
        // A file never keeps the engine waiting for long: bytes that stop
        // coming mean its end, though the engine missed the last of them.
        m_nQuietPolls = played == m_nLastPlayed ? m_nQuietPolls + 1 : 0;
        m_nLastPlayed = played;
    }
    const int64_t position = m_nStartOffset + played;
    // Before its first bytes the engine may still be starting: it gets longer.
    const int quietLimit = m_nQuietPollsAtEnd + (played > 0 ? 0 : kStartQuietPolls);
    // The item's Play stops and restarts this same object, so its fields belong to the next stream
    // when the call returns; do no further work with them after it. Behind the last stream the
    // index is invalid, and the item stops the control instead.
    if (position >= m_nSize || !playing || m_nQuietPolls >= quietLimit)
        m_pItem->Play(m_nIndex + 1, 0);  // on with the next stream, or stop after the last
    else
        m_pItem->MovePointer(m_nIndex, position);
}

// --- the item ------------------------------------------------------------

CEditorCntrItem::CEditorCntrItem(CEditorView* pView) : m_pView(pView)
{
    // On failure the pointer stays null; CPlayData::Play then returns false while editing goes on
    // working.
    CoCreateInstance(CLSID_XMp3Forkline, nullptr, CLSCTX_ALL, IID_IXStreamRipper,
                     reinterpret_cast<void**>(&m_spRipper));
}

CEditorCntrItem::~CEditorCntrItem()
{
    // First, so that the preview has stopped and given back its reference before the engine is
    // shut down.
    Deactivate();
    if (m_spRipper) {
        CComPtr<IXMp3Forkline> loader;
        if (SUCCEEDED(m_spRipper->QueryInterface(&loader))) {
            // The engine's interfaces go with the engine: let go of them
            // first, while the loader is held by its own interface.
            m_spRipper.Release();
            loader->ShutDownEx();
        } else {
            // Without the loader interface the engine is shut down through the ripper itself, so
            // here the release comes after the call.
            m_spRipper->ShutDown();
            m_spRipper.Release();
        }
    }
}

bool CEditorCntrItem::Activate(movie::CAxWindow* pHost)
{
    // Both steps must work before an event is connected, so a false return leaves no sink to undo.
    if (FAILED(pHost->CreateControl(kFileSplitterClass)) || FAILED(pHost->QueryControl(&m_spSplitter)))
        return false;
    m_sink.Advise(m_spSplitter);
    // The result is not tested: without the media server the control still appears, but InsertFile
    // finds no length and refuses, and CanCombine answers no.
    CoCreateInstance(CLSID_MediaSourceInfo, nullptr, CLSCTX_ALL, IID_IMediaSourceInfo,
                     reinterpret_cast<void**>(&m_spMediaInfo));
    m_pPlayData = std::make_unique<CPlayData>();
    return true;
}

// m_spSplitter marks the active state, so the destructor's call after OnDestroy does nothing. The
// engine and m_streams are left for the destructor.
void CEditorCntrItem::Deactivate()
{
    if (!m_spSplitter)
        return;
    if (m_pPlayData)
        m_pPlayData->Stop();
    m_pPlayData.reset();
    m_spMediaInfo.Release();
    m_sink.Unadvise(m_spSplitter);
    m_spSplitter.Release();
}

void CEditorCntrItem::ShowError(const std::string& text)
{
    if (m_pView->GetDialogs().message)
        m_pView->GetDialogs().message(m_pView, text, "Error");
}

// Asks in the order time, bit rate, sample rate, channels and stops at the first failure, leaving
// the later values as the caller set them. OnDragEnter and CanCombine preset them for that case.
bool CEditorCntrItem::AskMedia(const fs::path& path, LONG* pTime, LONG* pBitRate, LONG* pSampleRate,
                               LONG* pChannels) const
{
    if (!m_spMediaInfo)
        return false;
    CComBSTR source = Bstr(path.string());
    return SUCCEEDED(m_spMediaInfo->get_MediaTime(source.m_str, pTime)) &&
        SUCCEEDED(m_spMediaInfo->get_MediaBitRate(source.m_str, pBitRate)) &&
        SUCCEEDED(m_spMediaInfo->get_MediaSampleRate(source.m_str, pSampleRate)) &&
        SUCCEEDED(m_spMediaInfo->get_MediaChannelCount(source.m_str, pChannels));
}

bool CEditorCntrItem::InsertFile(int nPosition, const fs::path& path)
{
    LONG bitRate = 0, channels = 0, sampleRate = 0, time = 0;
    if (m_spMediaInfo) {
        CComBSTR source = Bstr(path.string());
        m_spMediaInfo->get_MediaBitRate(source.m_str, &bitRate);
        m_spMediaInfo->get_MediaChannelCount(source.m_str, &channels);
        m_spMediaInfo->get_MediaSampleRate(source.m_str, &sampleRate);
        m_spMediaInfo->get_MediaTime(source.m_str, &time);
    }
    char description[300];
    // For display: 128000, 2 and 44100 give " 128KBPS STEREO 44.1KHZ". A value that could not be
    // read shows as 0 and does not prevent the insertion; length, size and the control decide that
    // below.
    std::snprintf(description, sizeof description, " %dKBPS %s %.1fKHZ", static_cast<int>(bitRate / 1000),
                  channels == 1 ? "MONO" : "STEREO", sampleRate / 1000.0);
    const int64_t length = static_cast<int64_t>(time) * kStreamTimeUnitsPerSecond;
    const int64_t size = FileSize(path);
    if (length <= 0 || size < 0 || !m_spSplitter)
        return false;
    CComBSTR name = Bstr(path.filename().string()), text = Bstr(description);
    // The control comes first and the list follows on success, so a refused stream leaves no entry
    // that would shift the later indexes.
    if (FAILED(m_spSplitter->InsertStream(nPosition, name.m_str, text.m_str, length)))
        return false;
    CStreamInfo info{path, size, length};
    // A negative position, or one at or past the end, appends; Split relies on this when it
    // replaces the last stream.
    if (nPosition < 0 || nPosition >= static_cast<int>(m_streams.size()))
        m_streams.push_back(std::move(info));
    else
        m_streams.insert(m_streams.begin() + nPosition, std::move(info));
    return true;
}

// Turns the engine's byte position into control time. A stream that has gone meanwhile, or a
// released control, is passed over.
void CEditorCntrItem::MovePointer(int nIndex, int64_t nBytePosition)
{
    if (m_spSplitter && IsValid(nIndex))
        m_spSplitter->SetPointer(nIndex, m_streams[nIndex].TimeOffset(nBytePosition));
}

HRESULT CEditorCntrItem::OnMenuInsertStream(LONG nPosition)
{
    // A cancelled dialog and a missing chooseFile both give an empty path, which inserts nothing.
    const std::string path =
        m_pView->GetDialogs().chooseFile ? m_pView->GetDialogs().chooseFile(m_pView, true, {}) : std::string();
    if (!path.empty())
        InsertFile(nPosition, path);
    return S_OK;
}

// The caller has checked nPosition. The entry takes the new path once the file has moved, so after
// a failure it still names the file where it is.
bool CEditorCntrItem::RenameTo(int nPosition, const fs::path& target)
{
    std::string error;
    if (!library::MoveFileWithoutReplacing(m_streams[nPosition].path, target, &error)) {
        ShowError("Failed to rename file");
        return false;
    }
    m_streams[nPosition].path = target;
    return true;
}

HRESULT CEditorCntrItem::OnMenuRenameStream(LONG nPosition)
{
    if (!IsValid(nPosition))
        return S_OK;
    // The answer is a full path, so this can move the file to another folder, unlike
    // StreamRenamed. The control is given just the file name.
    const std::string chosen = m_pView->GetDialogs().chooseFile
        ? m_pView->GetDialogs().chooseFile(m_pView, false, m_streams[nPosition].path)
        : std::string();
    if (chosen.empty() || !RenameTo(nPosition, chosen))
        return S_OK;
    CComBSTR name = Bstr(fs::path(chosen).filename().string());
    m_spSplitter->RenameStream(nPosition, name.m_str);
    return S_OK;
}

// The control has already dropped the stream, so only the list follows; the file stays on disk.
HRESULT CEditorCntrItem::StreamRemoved(LONG nPosition)
{
    if (IsValid(nPosition))
        m_streams.erase(m_streams.begin() + nPosition);
    return S_OK;
}

HRESULT CEditorCntrItem::StreamRenamed(LONG nPosition, BSTR newName)
{
    if (!IsValid(nPosition))
        return S_OK;
    const std::string name = ocom::FromBSTR(newName);
    const fs::path old = m_streams[nPosition].path;
    // A name, not a path: nothing that leaves the folder.
    const bool plain = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
    if (!plain) {
        ShowError("Failed to rename file");
    } else if (RenameTo(nPosition, old.parent_path() / name)) {
        return S_OK;
    }
    // Reached after a refused name or a failed move: the control is set back to the name the file
    // still has.
    CComBSTR back = Bstr(old.filename().string());
    m_spSplitter->RenameStream(nPosition, back.m_str);
    return S_OK;
}

std::vector<fs::path> CEditorCntrItem::FilesOf(IUnknown* pDataObj) const
{
    std::vector<fs::path> files;
    CComPtr<IDataObject> data;
    // Any answer but S_OK means there is no file list, S_FALSE included, which FAILED would let
    // through.
    if (!pDataObj || FAILED(pDataObj->QueryInterface(&data)) || data->QueryGetData(kFileListFormat) != S_OK)
        return files;
    CComBSTR list;
    if (FAILED(data->GetData(kFileListFormat, &list.m_str)))
        return files;
    for (const QString& line : QString::fromStdString(list.ToUtf8()).split('\n')) {
        // Trimming also takes off the CR of lines ended by CR LF. Lines starting with '#' are
        // comments in a URI list.
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#'))
            continue;
        const QUrl url = QUrl::fromEncoded(trimmed.toUtf8());
        // Addresses that are not local files, such as http ones, are left out.
        if (url.isLocalFile())
            files.emplace_back(url.toLocalFile().toStdString());
    }
    return files;
}

HRESULT CEditorCntrItem::OnDragEnter(IUnknown* pDataObj, VARIANT_BOOL* pAllowDrop)
{
    *pAllowDrop = VARIANT_FALSE;
    // One file with all four values at 1 or more is enough to allow the drop; InsertFile decides
    // about each file when it comes.
    for (const fs::path& file : FilesOf(pDataObj)) {
        LONG time = -1, bitRate = -1, sampleRate = -1, channels = -1;
        if (AskMedia(file, &time, &bitRate, &sampleRate, &channels) && time >= 1 && bitRate >= 1 && sampleRate >= 1 &&
            channels >= 1) {
            *pAllowDrop = VARIANT_TRUE;
            break;
        }
    }
    return S_OK;
}

HRESULT CEditorCntrItem::OnDrop(LONG nPosition, IUnknown* pDataObj)
{
    // A file that cannot be inserted is passed over, and the others still go in.
    for (const fs::path& file : FilesOf(pDataObj))
        InsertFile(nPosition, file);
    return S_OK;
}

HRESULT CEditorCntrItem::StartDrag(LONG nPosition)
{
    if (!IsValid(nPosition))
        return S_OK;
    auto* data = new CSplitDataObject;
    data->AddFile(m_streams[nPosition].path);
    // The drag function takes over data; without one it is deleted here. A drag lasts until the
    // drop, and events handled meanwhile may change m_streams, so the index is tested again
    // afterwards.
    if (m_pView->GetDialogs().drag)
        m_pView->GetDialogs().drag(m_pView, data);
    else
        delete data;
    // The control has let the stream go, whatever the drop made of it.
    if (IsValid(nPosition))
        m_streams.erase(m_streams.begin() + nPosition);
    return S_OK;
}

HRESULT CEditorCntrItem::Split(LONG nPosition, LONGLONG nPoint)
{
    if (!IsValid(nPosition))
        return S_OK;
    const CStreamInfo stream = m_streams[nPosition];
    if (FileSize(stream.path) < 0) {
        ShowError("File not found");
        return S_OK;
    }
    // Both parts are measured: a stream of 10 s can be cut from 1 s to 9 s, both included.
    if (nPoint < kShortestPart || stream.length - nPoint < kShortestPart) {
        ShowError("A cut at " + std::to_string(nPoint / kStreamTimeUnitsPerSecond) + " s of " +
                  stream.path.filename().string() +
                  " would leave a part shorter than one second. Put the pointer further into the stream first.");
        return S_OK;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    library::Mp3Layout layout;
    std::string error;
    bool done = library::ScanMp3File(stream.path, &layout, &error);
    std::vector<fs::path> parts;
    if (done) {
        // The cut is handed on as a share of the stream, 30 s of 120 s being 0.25, and
        // NearestFrame turns that into a frame of the scanned layout.
        const double fraction = stream.length > 0 ? static_cast<double>(nPoint) / stream.length : 0;
        // Both names must be free in the same try, so the parts carry neighbouring numbers beside
        // the source file.
        parts = FreeNames(stream.path.parent_path(), stream.path.stem().string(), stream.path.extension().string(), 2,
                          true);
        done = library::CutMp3File(stream.path, layout, library::NearestFrame(layout, fraction), parts[0], parts[1],
                                   &error);
    }
    // Restored on success and failure alike, and before the error box opens, so the box does not
    // show the wait cursor.
    QApplication::restoreOverrideCursor();
    if (!done) {
        ShowError("Failed to split " + stream.path.filename().string() + ":\n" + error);
        return S_OK;
    }
    // The parts take the stream's place, the first at its index and the second behind it. Had it
    // been the last of three, index 2 is now the end of the list and both are appended.
    m_streams.erase(m_streams.begin() + nPosition);
    m_spSplitter->RemoveStream(nPosition);
    InsertFile(nPosition, parts[0]);
    InsertFile(nPosition + 1, parts[1]);
    return S_OK;
}

HRESULT CEditorCntrItem::Combine(LONG nPosition1, LONG nPosition2)
{
    if (!IsValid(nPosition1) || !IsValid(nPosition2))
        return S_OK;
    const fs::path first = m_streams[nPosition1].path;
    const fs::path second = m_streams[nPosition2].path;
    if (FileSize(first) < 0 || FileSize(second) < 0) {
        ShowError("File not found");
        return S_OK;
    }
    // Beside the first file and with its extension: NewStream.mp3, then NewStream(1).mp3 when that
    // is taken.
    const fs::path target = FreeNames(first.parent_path(), "NewStream", first.extension().string(), 1, false)[0];
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::string error;
    const bool done = library::JoinMp3Files(first, second, target, &error);
    QApplication::restoreOverrideCursor();
    if (!done) {
        ShowError("Failed to merge " + first.filename().string() + " and " + second.filename().string() + ":\n" +
                  error);
        return S_OK;
    }
    // The later stream goes first: with 3 and 4, removing 4 leaves 3 in place, while removing 3
    // first would move the other down to 3. The merged file then takes the first index.
    m_streams.erase(m_streams.begin() + nPosition2);
    m_spSplitter->RemoveStream(nPosition2);
    m_streams.erase(m_streams.begin() + nPosition1);
    m_spSplitter->RemoveStream(nPosition1);
    InsertFile(nPosition1, target);
    return S_OK;
}

// An invalid position is a proper way to end: the preview has stopped by then, and the control is
// told so. Follow uses this after the last stream.
HRESULT CEditorCntrItem::Play(LONG nPosition, LONGLONG nStartPoint)
{
    if (m_pPlayData)
        m_pPlayData->Stop();
    if (IsValid(nPosition) && m_pPlayData)
        m_pPlayData->Play(this, nPosition, nStartPoint);
    else if (m_spSplitter)
        m_spSplitter->Stop();
    return S_OK;
}

HRESULT CEditorCntrItem::Stop()
{
    if (m_pPlayData)
        m_pPlayData->Stop();
    if (m_spSplitter)
        m_spSplitter->Stop();
    return S_OK;
}

HRESULT CEditorCntrItem::CanCombine(LONG nPosition1, LONG nPosition2, VARIANT_BOOL* bCan)
{
    *bCan = VARIANT_FALSE;
    if (!m_spMediaInfo || !IsValid(nPosition1) || !IsValid(nPosition2))
        return S_OK;
    // The presets differ between the two files, so values that could not be read do not compare as
    // equal. The times are fetched but play no part in the answer.
    LONG t1, b1 = -1, s1 = -1, c1 = -1, t2, b2 = -2, s2 = -2, c2 = -2;
    AskMedia(m_streams[nPosition1].path, &t1, &b1, &s1, &c1);
    AskMedia(m_streams[nPosition2].path, &t2, &b2, &s2, &c2);
    if (b1 == b2 && s1 == s2 && c1 == c2)
        *bCan = VARIANT_TRUE;
    return S_OK;
}

// --- the view ------------------------------------------------------------

CEditorView::CEditorView(QWidget* parent) : QWidget(parent)
{
    m_dialogs.message = [](QWidget* owner, const std::string& text, const std::string& caption) {
        QMessageBox::warning(owner, QString::fromStdString(caption), QString::fromStdString(text));
    };
    m_dialogs.chooseFile = [](QWidget* owner, bool open, const std::string& initial) {
        // The save dialog does not ask about overwriting, because the rename goes through
        // MoveFileWithoutReplacing and a failure is reported there.
        const QString path = open
            ? QFileDialog::getOpenFileName(owner, "Insert", QString(), "All Files (*)")
            : QFileDialog::getSaveFileName(owner, "Rename", QString::fromStdString(initial), "All Files (*)", nullptr,
                                           QFileDialog::DontConfirmOverwrite);
        return path.toStdString();
    };
    m_dialogs.drag = [](QWidget* source, QMimeData* data) {
        // The drag object takes ownership of data, and Qt deletes the drag itself once it is over.
        auto* drag = new QDrag(source);
        drag->setMimeData(data);
        return drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
    };
}

// The item goes while the host window, a child widget deleted later by the base class, and
// m_dialogs still exist; its destructor lets go of the control inside that window.
CEditorView::~CEditorView() { m_pItem.reset(); }

// m_pItem is set after a successful Activate alone, so a call after a failure tries again and, if
// it works, removes the notice. Once there is an item, further calls do nothing.
void CEditorView::CreateEditorItem()
{
    if (m_pItem)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto item = std::make_unique<CEditorCntrItem>(this);
    auto* host = new movie::CAxWindow(this);
    host->setGeometry(rect());
    if (item->Activate(host)) {
        m_pItem = std::move(item);
        m_pHost = host;
        host->show();
        // The QPointer turns null by itself, and deleting null is harmless when no notice was
        // shown.
        delete m_pMissing.data();
    } else {
        delete host;
        if (!m_pMissing) {
            m_pMissing =
                new QLabel("The stream editor is not available: its control (Cutdesk) is not registered.", this);
            m_pMissing->setAlignment(Qt::AlignCenter);
            m_pMissing->setGeometry(rect());
            m_pMissing->show();
        }
    }
    QApplication::restoreOverrideCursor();
}

void CEditorView::OnDestroy()
{
    // Disconnects the control but keeps the item, so GetItem stays valid until the view is
    // destroyed.
    if (m_pItem)
        m_pItem->Deactivate();
}

// There is no layout here: the host and the notice are given the full area by hand.
void CEditorView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_pHost)
        m_pHost->setGeometry(rect());
    if (m_pMissing)
        m_pMissing->setGeometry(rect());
}
