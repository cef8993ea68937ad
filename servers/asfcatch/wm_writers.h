// The writers of the Windows Media ripper: a reader whose compressed samples
// go unchanged into a writer. CWMNetWriter, the relay, serves the station on
// a local port through a network sink (it is the ripper's own base);
// CWMFileWriter reads that local port and records an .asf file below the
// output folder, in "incomplete" while it is written, moved up when
// recording stops.
//
// Threads: OnStreamSample and OnTime come on the runtime's thread and touch
// only the writer, the counters and the flags (atomics), and post
// WM_WRITER_TIME; everything else runs on the apartment thread.
#pragma once

#include "servers/asfcatch/wm_reader_base.h"

#include "com/bstr.h"
#include "com/object.h"

class CWMWriter : public CWMReaderBase {
public:
    static constexpr QWORD kDeliveryStep = 10000000;  // one second of stream per step

    using CWMReaderBase::CWMReaderBase;

    HRESULT Init() override;
    // Stops the reader before it lets go of the writer the reader feeds.
    HRESULT Term() override;
    HRESULT Start(const std::string& url) override;
    HRESULT Stop() override;
    HRESULT OnStatusMessage(WMT_STATUS status, HRESULT hr) override;
    // The station's title, when the stream opens.
    virtual HRESULT OnTitle(const std::string& title);

    // Bytes of samples written since the last Start.
    DWORD Written() const { return m_written; }

    STDMETHOD(OnStreamSample)(WORD stream, QWORD time, QWORD duration, DWORD flags, INSSBuffer* sample, void*) override;
    STDMETHOD(OnTime)(QWORD time, void* context) override;

protected:
    HRESULT CopyAttribute(const char16_t* name);

    CComPtr<IWMWriter> m_writer;
    CComPtr<IWMWriterAdvanced> m_advancedWriter;
    CComPtr<IWMHeaderInfo> m_readerHeader;
    CComPtr<IWMHeaderInfo> m_writerHeader;
    std::atomic<QWORD> m_deliveryClock{0};
    std::atomic<bool> m_stopped{true};
    std::atomic<DWORD> m_written{0};
    bool m_writing = false;
};

class CWMNetWriter : public CWMWriter {
public:
    static constexpr LONG kDefaultPort = 8000;

    CWMNetWriter() : CWMWriter("NetWriter") {}

    // A new network sink on the relay port (the port it opened is kept),
    // then the reader on url. Deliveries wait for the gate's consumers.
    HRESULT Start(const std::string& url) override;
    // Lets the players go and closes the port, then stops the reader.
    HRESULT Stop() override;
    HRESULT Term() override;

    // Moves the delivery clock on once the consumers allow it.
    STDMETHOD(OnTime)(QWORD time, void* context) override;

    LONG Port() const { return m_port; }
    void SetPort(LONG port) { m_port = port; }

protected:
    HRESULT CloseSink();

    CComPtr<IWMWriterNetworkSink> m_networkSink;
    LONG m_port = kDefaultPort;
    // The ripper's player and file writer read the relay through it.
    CRelayGate m_gate;
};

class CWMFileWriter : public CComObjectRootEx<CComSingleThreadModel>, public CWMWriter {
public:
    CWMFileWriter() : CWMWriter("FileWriter") {}

    BEGIN_COM_MAP(CWMFileWriter)
    COM_INTERFACE_ENTRY(IWMReaderCallback)
    COM_INTERFACE_ENTRY2(IWMStatusCallback, IWMReaderCallback)
    COM_INTERFACE_ENTRY(IWMReaderCallbackAdvanced)
    END_COM_MAP()

    void FinalRelease();

    HRESULT Term() override;
    HRESULT Start(const std::string& url) override;
    // Ends writing, closes the file and moves it up out of "incomplete".
    HRESULT Stop() override;
    HRESULT OnTitle(const std::string& title) override;

    // Names the file after title, makes its folders and opens it.
    HRESULT BuildOutputPath(const std::string& title);

    HRESULT get_OutputDir(BSTR* pVal);
    HRESULT put_OutputDir(BSTR newVal);
    HRESULT GetFlag(LONG CWMFileWriter::*flag, LONG* pVal);
    HRESULT PutFlag(LONG CWMFileWriter::*flag, LONG newVal);
    HRESULT get_RecordFileName(BSTR* pVal);
    HRESULT get_RecordFilePath(BSTR* pVal);

    LONG m_seperateDirs = 0;
    LONG m_dateTimeDirs = 0;
    LONG m_overWriteExistingTracks = 0;
    LONG m_recognizeTrackNames = 0;

private:
    HRESULT CloseSink();
    bool MoveUp();

    // Tells the owner what became of the recording: it lies at path.
    void TellFinished(const std::string& path);

    CComPtr<IWMWriterFileSink> m_fileSink;
    CComBSTR m_outputFolder;
    std::string m_recordFolder;  // empty until a file is named
    std::string m_recordFileName;
    // The track of the file begun, until its end was told.
    std::string m_recordTrack;
};
