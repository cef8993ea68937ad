/*
 * Passes the compressed samples of a reader unchanged into a writer, whose output is a local
 * network port or a file. When the stream opens, OnStatusMessage prepares the writer, has OnTitle
 * name the recording, begins writing and starts the reader. From then on OnStreamSample writes on
 * the runtime's thread, while OnTime lets the stream advance one step at a time. The relay holds
 * each step back until its gate agrees; the file writer opens its file in OnTitle, before writing
 * begins. The atomic m_stopped is how either thread ends the stepping.
 */
#include "servers/asfcatch/wm_writers.h"

#include "servers/asfcatch/station_text.h"

#include "win32/clock.h"
#include "win32/file.h"

#include <cstdio>
#include <vector>

namespace {

constexpr char16_t kTitle[] = u"Title";
// The attributes a recording takes over from the station, after the title.
const char16_t* const kOtherAttributes[] = {u"Author",        u"Description", u"Rating",          u"Copyright",
                                            u"WM/AlbumTitle", u"WM/Track",    u"WM/PromotionURL", u"WM/AlbumCoverURL",
                                            u"WM/Genre",      u"WM/GenreID"};
constexpr char kIncompleteFolder[] = "incomplete";
constexpr char kRecordExtension[] = ".asf";
// The highest number put after a name that is taken, as in "News999.asf".
constexpr int kMaxNameNumber = 999;

std::string Utf8(const char16_t* text) { return ocom::WideToUtf8(text); }

// True for a folder as well as a file.
bool Exists(const std::string& path) { return GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsFolder(const std::string& path)
{
    const DWORD attributes = GetFileAttributes(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so it must be ruled out
    // first.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Creates folder unless it is there; the system's error code otherwise.
DWORD MakeFolder(const std::string& folder)
{
    if (IsFolder(folder) || CreateDirectory(folder.c_str(), nullptr))
        return ERROR_SUCCESS;
    // Read at once, because the IsFolder call below may change the last error. That second look
    // accepts a folder somebody else created in the meantime, and an error of 0 is replaced so
    // that a failure is never returned as ERROR_SUCCESS.
    const DWORD error = GetLastError();
    return IsFolder(folder) ? ERROR_SUCCESS : (error ? error : ERROR_ACCESS_DENIED);
}

}  // namespace

// --- CWMWriter --------------------------------------------------------------------

HRESULT CWMWriter::Init()
{
    // The base creates m_reader, which is asked for its header interface below. A failure on the
    // way leaves what was already created for Term to release.
    HRESULT hr = CWMReaderBase::Init();
    if (FAILED(hr)) {
        TraceReader("CWMWriter::Init: Failed to init Base Reader for writer object" + HrText(hr));
        return hr;
    }
    hr = WMCreateWriter(nullptr, &m_writer);
    if (FAILED(hr)) {
        TraceReader("CWMWriter::Init: Failed to create Writer object" + HrText(hr));
        return hr;
    }
    hr = m_writer.QueryInterface(&m_advancedWriter);
    if (SUCCEEDED(hr))
        hr = m_reader.QueryInterface(&m_readerHeader);
    if (SUCCEEDED(hr))
        hr = m_writer.QueryInterface(&m_writerHeader);
    return hr;
}

HRESULT CWMWriter::Term()
{
    // The reader's thread writes through the writer: it ends first.
    CWMReaderBase::Stop();
    // EndWriting is called only after a BeginWriting that succeeded, which is what m_writing
    // records.
    if (m_writer && m_writing)
        m_writer->EndWriting();
    m_writing = false;
    m_writerHeader.Release();
    m_readerHeader.Release();
    m_advancedWriter.Release();
    m_writer.Release();
    return CWMReaderBase::Term();
}

HRESULT CWMWriter::Start(const std::string& url)
{
    m_deliveryClock = 0;
    m_stopped = false;
    m_written = 0;
    // The base's Start does not touch m_running, so it is set here and taken back if the URL
    // cannot be opened.
    m_running = true;
    const HRESULT hr = CWMReaderBase::Start(url);
    if (FAILED(hr)) {
        m_running = false;
        m_stopped = true;
    }
    return hr;
}

HRESULT CWMWriter::Stop()
{
    m_running = false;
    // Set before writing ends, so that OnTime asks for no further stream.
    m_stopped = true;
    HRESULT hr = S_OK;
    if (m_writer && m_writing)
        hr = m_writer->EndWriting();
    m_writing = false;
    CWMReaderBase::Stop();
    // The result is that of EndWriting; the base's Stop has none but S_OK to give.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CWMWriter::OnTitle(const std::string&) { return S_OK; }

// Gives S_OK when the attribute was copied, S_FALSE when the station has none, and a failure
// otherwise. The first call passes no buffer and only learns type and length; the second fetches
// the value.
HRESULT CWMWriter::CopyAttribute(const char16_t* name)
{
    // Stream 0 stands for the attributes of the whole file, not of a single stream.
    WORD stream = 0;
    WORD length = 0;
    WMT_ATTR_DATATYPE type = WMT_TYPE_DWORD;
    HRESULT hr = m_readerHeader->GetAttributeByName(&stream, name, &type, nullptr, &length);
    if (hr == ASF_E_NOTFOUND && length == 0)
        return S_FALSE;  // the station has none
    if (FAILED(hr)) {
        TraceReader("GetAttributeByName failed for Attribute name " + Utf8(name) + HrText(hr));
        return hr;
    }
    std::vector<BYTE> value(length);
    hr = m_readerHeader->GetAttributeByName(&stream, name, &type, value.data(), &length);
    if (SUCCEEDED(hr))
        hr = m_writerHeader->SetAttribute(stream, name, type, value.data(), length);
    if (FAILED(hr))
        TraceReader("SetAttribute failed for Attribute name " + Utf8(name) + HrText(hr));
    return hr;
}

HRESULT CWMWriter::OnStatusMessage(WMT_STATUS status, HRESULT hr)
{
    // The end of the stream, however it came, ends taking samples.
    if (status == WMT_EOF) {
        // Handled ahead of the check for failure, since an end that comes with an error must set
        // these flags too.
        m_stopped = true;
        m_running = false;
        return hr;
    }
    if (FAILED(hr))
        return hr;
    if (status == WMT_STARTED) {
        // With a user-provided clock the reader delivers only up to the time it is given, then
        // calls OnTime. The first step reaches 10000000, the next 20000000.
        m_deliveryClock = kDeliveryStep;
        return FAILED(m_advancedReader->DeliverTime(m_deliveryClock)) ? E_FAIL : S_OK;
    }
    // A stop may have come while WMT_OPENED was waiting in the queue; the stream is then not
    // started.
    if (status != WMT_OPENED || m_stopped)
        return S_OK;

    m_advancedReader->SetManualStreamSelection(TRUE);
    DWORD streams = 0;
    hr = m_profile->GetStreamCount(&streams);
    // GetStream counts from index 0, but SetReceiveStreamSamples wants the stream's own number, so
    // that is read from its configuration.
    for (DWORD i = 0; SUCCEEDED(hr) && i < streams; ++i) {
        CComPtr<IWMStreamConfig> config;
        WORD number = 0;
        hr = m_profile->GetStream(i, &config);
        if (SUCCEEDED(hr))
            hr = config->GetStreamNumber(&number);
        if (SUCCEEDED(hr))
            hr = m_advancedReader->SetReceiveStreamSamples(number, TRUE);
    }
    if (SUCCEEDED(hr))
        hr = m_advancedReader->SetUserProvidedClock(TRUE);
    // The writer gets the reader's own profile, so the stream numbers of the samples are valid in
    // it.
    if (SUCCEEDED(hr))
        hr = m_writer->SetProfile(m_profile);
    DWORD inputs = 0;
    if (SUCCEEDED(hr))
        hr = m_writer->GetInputCount(&inputs);
    // Null properties tell the writer that the input comes already compressed, so it needs no
    // codec.
    for (DWORD i = 0; SUCCEEDED(hr) && i < inputs; ++i)
        hr = m_writer->SetInputProps(i, nullptr);
    if (FAILED(hr))
        return hr;

    // The recording is named after the station's title, or its address.
    const HRESULT titleCopied = CopyAttribute(kTitle);
    std::string title;
    if (titleCopied == S_OK) {
        WORD stream = 0, length = 0;
        WMT_ATTR_DATATYPE type = WMT_TYPE_STRING;
        if (SUCCEEDED(m_writerHeader->GetAttributeByName(&stream, kTitle, &type, nullptr, &length)) && length > 1) {
            std::vector<BYTE> value(length);
            // The length is in bytes and includes the terminator: "News" has 10 bytes, so 5
            // characters are taken, and c_str() ends the text at the terminator.
            if (SUCCEEDED(m_writerHeader->GetAttributeByName(&stream, kTitle, &type, value.data(), &length)))
                title = ocom::WideToUtf8(
                    std::u16string(reinterpret_cast<const char16_t*>(value.data()), length / 2).c_str());
        }
    }
    if (title.empty())
        title = m_owner && !m_owner->StationUrl().empty() ? m_owner->StationUrl() : "unknown";
    // The title is never empty here. What OnTitle returns is not looked at; m_stopped, tested
    // below, is what ends the opening.
    OnTitle(title);
    if (FAILED(titleCopied))
        return titleCopied;
    if (m_stopped)
        return S_OK;  // naming the recording failed and stopped it
    for (const char16_t* name : kOtherAttributes) {
        // S_FALSE for an attribute the station lacks is no failure, so the loop goes on.
        hr = CopyAttribute(name);
        if (FAILED(hr))
            return hr;
    }
    // Profile, inputs and attributes must all be in place by now, as the header is made from them.
    hr = m_writer->BeginWriting();
    if (FAILED(hr))
        return hr;
    m_writing = true;
    // Started last, because samples may arrive on the runtime's thread at once and need a writer
    // that has begun. It plays from the beginning, without an end, at normal speed.
    return m_reader->Start(0, 0, 1.0, nullptr);
}

STDMETHODIMP CWMWriter::OnStreamSample(WORD stream, QWORD time, QWORD duration, DWORD flags, INSSBuffer* sample, void*)
{
    if (!m_advancedWriter || !sample)
        return S_OK;
    DWORD length = 0;
    sample->GetLength(&length);
    m_written += length;
    // A failed write ends the recording but still returns S_OK to the reader. The gate is let go
    // as well, or the relay would wait for a consumer that reports nothing more.
    if (FAILED(m_advancedWriter->WriteStreamSample(stream, time, 0, duration, flags, sample))) {
        m_stopped = true;
        m_running = false;
        DetachFromRelay();
        return S_OK;
    }
    // The gate is told where the sample ends: one at 20000000 lasting 5000000 reports 25000000.
    ReportReceived(time + duration);
    return S_OK;
}

STDMETHODIMP CWMWriter::OnTime(QWORD, void*)
{
    // Leaving the clock where it is stops the deliveries, since the reader waits for the next
    // DeliverTime.
    if (m_stopped)
        return S_OK;
    if (m_hWnd)
        PostMessage(WM_WRITER_TIME);
    m_deliveryClock += kDeliveryStep;
    const HRESULT hr = m_advancedReader->DeliverTime(m_deliveryClock);
    return FAILED(hr) ? hr : S_OK;
}

// --- CWMNetWriter -----------------------------------------------------------------

HRESULT CWMNetWriter::CloseSink()
{
    if (!m_networkSink)
        return S_OK;
    m_networkSink->Disconnect();
    // A failure here is returned, yet the sink is closed and released all the same, so no
    // half-removed sink stays behind.
    HRESULT hr = m_advancedWriter ? m_advancedWriter->RemoveSink(m_networkSink) : S_OK;
    m_networkSink->Close();  // the port closes now, not with the last reference
    m_networkSink.Release();
    return hr;
}

HRESULT CWMNetWriter::Start(const std::string& url)
{
    // The relay's reader of a connection before may still wait in the gate:
    // it ends before the gate opens anew.
    m_gate.Close();
    if (m_reader)
        m_reader->Close();
    m_gate.Reset();
    HRESULT hr = CloseSink();
    if (FAILED(hr))
        return hr;
    hr = WMCreateWriterNetworkSink(&m_networkSink);
    if (SUCCEEDED(hr))
        hr = m_networkSink->SetNetworkProtocol(WMT_PROTOCOL_HTTP);
    // Open takes the wanted port and puts the one it opened into the same variable.
    DWORD port = static_cast<DWORD>(m_port);
    if (SUCCEEDED(hr))
        hr = m_networkSink->Open(&port);
    if (SUCCEEDED(hr)) {
        m_port = static_cast<LONG>(port);
        // Added before the reader starts, so the sink is in place when BeginWriting comes.
        hr = m_advancedWriter ? m_advancedWriter->AddSink(m_networkSink) : E_UNEXPECTED;
    }
    if (FAILED(hr)) {
        // The port may already be open although AddSink failed, so it is closed here.
        if (m_networkSink)
            m_networkSink->Close();
        m_networkSink.Release();
        return hr;
    }
    return CWMWriter::Start(url);
}

HRESULT CWMNetWriter::Stop()
{
    m_gate.Close();  // the reader's thread may wait there: it ends now
    const HRESULT hr = CloseSink();
    const HRESULT stopped = CWMWriter::Stop();
    // Both steps run whatever the first gives; a failure to close the sink is the one reported.
    return FAILED(hr) ? hr : stopped;
}

HRESULT CWMNetWriter::Term()
{
    // The base's Term stops the reader, whose thread may be waiting in the gate.
    m_gate.Close();
    return CWMWriter::Term();
}

STDMETHODIMP CWMNetWriter::OnTime(QWORD time, void* context)
{
    // Asks for the time the base would deliver next: with the clock at 30000000 it waits for
    // 40000000. When the gate refuses, the clock stays and nothing more is delivered.
    if (m_stopped || !m_gate.WaitToDeliver(m_deliveryClock + kDeliveryStep))
        return S_OK;
    return CWMWriter::OnTime(time, context);
}

// --- CWMFileWriter ----------------------------------------------------------------

void CWMFileWriter::FinalRelease() { Term(); }

// FinalRelease may call this after the owner already did; the pointers are null by then and
// nothing is left to stop. The sink is tested besides m_running, because the end of the stream
// clears that flag while the file is still open.
HRESULT CWMFileWriter::Term()
{
    // A recording still going is finished and moved up, never left open.
    if (m_running || m_fileSink)
        Stop();
    return CWMWriter::Term();
}

HRESULT CWMFileWriter::CloseSink()
{
    if (!m_fileSink)
        return S_OK;
    CComPtr<IWMWriterFileSink2> closable;
    // The file must be closed before MoveUp can rename it, and releasing our pointer alone would
    // not ensure that.
    if (SUCCEEDED(m_fileSink.QueryInterface(&closable)))
        closable->Close();
    HRESULT hr = S_OK;
    if (m_advancedWriter)
        hr = m_advancedWriter->RemoveSink(m_fileSink);
    m_fileSink.Release();
    return hr == E_INVALIDARG ? S_OK : hr;  // never added: nothing to remove
}

HRESULT CWMFileWriter::Start(const std::string& url)
{
    CloseSink();
    // An empty folder tells Stop that no file was named, so a recording stopped before its title
    // came moves nothing.
    m_recordFolder.clear();
    m_recordFileName.clear();
    // The sink is only created here. BuildOutputPath opens it once the title is known.
    const HRESULT hr = WMCreateWriterFileSink(&m_fileSink);
    if (FAILED(hr))
        return hr;
    return CWMWriter::Start(url);
}

HRESULT CWMFileWriter::Stop()
{
    // Writing ends first, so the file gets its header values and index.
    const HRESULT hr = CWMWriter::Stop();
    CloseSink();
    if (!m_recordFolder.empty()) {
        // Up into the record folder, or where it stays when it cannot go.
        const std::string incomplete = m_recordFolder + "/" + kIncompleteFolder + "/" + m_recordFileName;
        // MoveUp may change m_recordFileName, so the finished path is put together after it
        // returns.
        if (MoveUp())
            TellFinished(m_recordFolder + "/" + m_recordFileName);
        else if (Exists(incomplete))
            TellFinished(incomplete);
    }
    return hr;
}

void CWMFileWriter::TellFinished(const std::string& path)
{
    // The track is set only when a file was opened and is cleared below, so each recording is told
    // once.
    if (m_recordTrack.empty())
        return;
    if (m_owner)
        m_owner->OnRecordingMessage("Track: '" + m_recordTrack + "' finished: '" + path + "'");
    m_recordTrack.clear();
}

bool CWMFileWriter::MoveUp()
{
    const std::string from = m_recordFolder + "/" + kIncompleteFolder + "/" + m_recordFileName;
    if (!Exists(from))
        return false;
    // The size of the extension counts its terminator, hence the + 1: "News.asf" has 8 characters,
    // 8 - 5 + 1 leaves the 4 of "News".
    const std::string stem = m_recordFileName.substr(0, m_recordFileName.size() - sizeof kRecordExtension + 1);
    std::string name = m_recordFileName;
    // The number goes after the whole stem: a taken "News.asf" gives "News1.asf", and "News1.asf"
    // from the incomplete folder gives "News11.asf".
    for (int number = 1; Exists(m_recordFolder + "/" + name) && number <= kMaxNameNumber; ++number)
        name = stem + std::to_string(number) + kRecordExtension;
    // When every name is taken the move fails and the file stays.
    if (!MoveFile(from.c_str(), (m_recordFolder + "/" + name).c_str()))
        return false;
    m_recordFileName = name;
    return true;
}

HRESULT CWMFileWriter::OnTitle(const std::string& title) { return BuildOutputPath(title); }

// For the output folder "/rec" and the title "News" the file is "/rec/News/incomplete/News.asf".
// Folders are made one level at a time, so the output folder itself must exist.
HRESULT CWMFileWriter::BuildOutputPath(const std::string& title)
{
    // Absolute, so the paths told are the files' on disk.
    std::string folder = owin32::FullPathName(ocom::FromBSTR(m_outputFolder));
    // Cleared first, so that a failure below is not followed by a message that a track finished.
    m_recordTrack.clear();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // Stripping may leave nothing of the title; the station's address is tried next, then a fixed
    // name.
    std::string name = StripNameChars(title);
    if (name.empty() && m_owner)
        name = StripNameChars(m_owner->StationUrl());
    if (name.empty())
        name = "unknown";
    folder += "/" + name;
    m_recordFileName = name + kRecordExtension;
    if (m_dateTimeDirs) {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        char date[32];
        // Month and day are not padded: March is written 3, not 03.
        std::snprintf(date, sizeof date, "(%d-%d-%d)", now.wYear, now.wMonth, now.wDay);
        folder += date;
    }

    // No output folder: nothing is written at the file system's root.
    DWORD error = ocom::FromBSTR(m_outputFolder).empty() ? ERROR_PATH_NOT_FOUND : MakeFolder(folder);
    if (error == ERROR_SUCCESS) {
        m_recordFolder = folder;
        error = MakeFolder(folder + "/" + kIncompleteFolder);
    }
    if (error != ERROR_SUCCESS) {
        // Set above before the inner folder was made; emptied again so that Stop looks for no file
        // there.
        m_recordFolder.clear();
        if (m_owner)
            m_owner->OnRecordingError(static_cast<LONG>(error), "Failed to create directory " + folder);
        // ERROR_PATH_NOT_FOUND, which is 3, becomes 0x80070003.
        return HRESULT_FROM_WIN32(error);
    }

    const std::string incomplete = folder + "/" + kIncompleteFolder + "/";
    const std::string stem = name;
    // Only the names in the incomplete folder are checked here; MoveUp checks the record folder
    // when the recording ends.
    for (int number = 1; Exists(incomplete + m_recordFileName) && number <= kMaxNameNumber; ++number)
        m_recordFileName = stem + std::to_string(number) + kRecordExtension;
    const std::string file = incomplete + m_recordFileName;
    // An older recording of the last name tried is never deleted.
    HRESULT hr = Exists(file) ? HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) : S_OK;
    if (SUCCEEDED(hr))
        hr = m_fileSink ? m_fileSink->Open(ocom::Utf8ToWide(file).c_str()) : E_UNEXPECTED;
    if (SUCCEEDED(hr))
        hr = m_advancedWriter->AddSink(m_fileSink);
    if (FAILED(hr)) {
        if (m_owner)
            m_owner->OnRecordingError(hr, "Failed to open output file " + file);
        return hr;
    }
    // The plain name, without a number: the track is "News" even when the file is "News1.asf".
    m_recordTrack = name;
    if (m_owner)
        m_owner->OnRecordingMessage("Start recording track '" + name + "' to '" + file + "'");
    return S_OK;
}

HRESULT CWMFileWriter::get_OutputDir(BSTR* pVal)
{
    if (!pVal)
        return E_POINTER;
    return m_outputFolder.CopyTo(pVal);
}

HRESULT CWMFileWriter::put_OutputDir(BSTR newVal)
{
    // Used when the next file is named; a recording under way keeps its folder in m_recordFolder.
    m_outputFolder = CComBSTR(newVal);
    return S_OK;
}

// The caller names the field through a member pointer, so one pair of methods serves all the LONG
// options.
HRESULT CWMFileWriter::GetFlag(LONG CWMFileWriter::*flag, LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = this->*flag;
    return S_OK;
}

HRESULT CWMFileWriter::PutFlag(LONG CWMFileWriter::*flag, LONG newVal)
{
    this->*flag = newVal;
    return S_OK;
}

// The name includes the extension and is the final one after a move up. The caller frees the
// string.
HRESULT CWMFileWriter::get_RecordFileName(BSTR* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = ocom::ToBSTR(m_recordFileName);
    return *pVal ? S_OK : E_OUTOFMEMORY;
}

// Gives the record folder alone, without the file name and without "incomplete", even while the
// file still lies there.
HRESULT CWMFileWriter::get_RecordFilePath(BSTR* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = ocom::ToBSTR(m_recordFolder);
    return *pVal ? S_OK : E_OUTOFMEMORY;
}
