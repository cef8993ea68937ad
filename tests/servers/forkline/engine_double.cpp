// The engine double's module (see engine_double.h).
#include "engine_double.h"

#include "com/bstr.h"
#include "com/server.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Module-wide: each loaded copy of the module has its own.
LONG bumpCount = 0;
// Raised by the thread that calls StartCapture and lowered by the worker itself, hence atomic. It
// sums the workers of every object in this copy.
std::atomic<LONG> runningWorkers{0};
// Holds one reference, taken in SetJournal and given back there or at unload. While it is null,
// notes are dropped.
IEngineJournal* journal = nullptr;

void Note(const std::string& what)
{
    if (journal)
        journal->Note(what.c_str());
}

// Notes the unload of this copy, with the workers it would leave running.
struct UnloadWatch {
    ~UnloadWatch()
    {
        Note("unload running=" + std::to_string(runningWorkers.load()));
        if (journal)
            journal->Release();
        journal = nullptr;
    }
} unloadWatch;

// The parameters go through the variadic part because their commas would otherwise split them.
// Only types are passed, and out pointers are left unwritten, so a caller must check the result
// before reading them.
#define ENGINE_DOUBLE_UNUSED(method, ...)                                                                              \
    STDMETHOD(method)(__VA_ARGS__) override { return E_NOTIMPL; }

class CEngineDouble : public CComObjectRootEx<CComSingleThreadModel>,
                      public CComCoClass<CEngineDouble, &CLSID_XMp3StreamRipper>,
                      public IDispatchImpl<CEngineDouble, IXStreamRipper>,
                      public IEngineDoubleProbe {
public:
    BEGIN_COM_MAP(CEngineDouble)
    COM_INTERFACE_ENTRY(IXStreamRipper)
    COM_INTERFACE_ENTRY(IXRipperConfigurator)
    COM_INTERFACE_ENTRY2(IDispatch, IXStreamRipper)
    COM_INTERFACE_ENTRY(IEngineDoubleProbe)
    END_COM_MAP()

    HRESULT FinalConstruct()
    {
        // The text is read as hex with or without 0x: "80004005" becomes 0x80004005, a failing
        // HRESULT. Text that is not hex gives 0, which is S_OK.
        if (const char* failure = std::getenv(kEngineDoubleFailVariable))
            return static_cast<HRESULT>(std::strtoul(failure, nullptr, 16));
        return S_OK;
    }
    void FinalRelease()
    {
        // Read before StopWorker, so the note shows what the loader left: with one capturing
        // object, 0 after ShutDown and 1 without it.
        Note("FinalRelease running=" + std::to_string(runningWorkers.load()));
        StopWorker();  // keeps a faulty loader's test from crashing in unloaded code
    }

    STDMETHOD(ShutDown)() override
    {
        // Noted before the join, so "ShutDown" precedes "worker stopped" in the journal.
        Note("ShutDown");
        StopWorker();
        return S_OK;
    }

    STDMETHOD(Bump)(LONG* count) override
    {
        // A null pointer is refused before the increment, so a failed call leaves no gap: the next
        // good call after 2 still gives 3.
        if (!count)
            return E_POINTER;
        *count = ++bumpCount;
        return S_OK;
    }
    STDMETHOD(StartCapture)() override
    {
        // Assigning to a joinable std::thread ends the process, so a second start is refused until
        // StopWorker has joined the first.
        if (worker_.joinable())
            return E_UNEXPECTED;
        // An earlier StopWorker leaves this true, and the new worker would then end at once.
        stop_ = false;
        // Counted before the thread exists, so the worker cannot lower the count first.
        ++runningWorkers;
        // The lambda holds a bare this without a reference, so the worker must be joined before
        // the object goes.
        worker_ = std::thread([this] {
            while (!stop_)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Runs on the worker thread. The count drops only afterwards, so a worker still inside
            // the journal counts as running.
            Note("worker stopped");
            --runningWorkers;
        });
        return S_OK;
    }
    STDMETHOD(get_RunningWorkers)(LONG* count) override
    {
        if (!count)
            return E_POINTER;
        *count = runningWorkers.load();
        return S_OK;
    }
    STDMETHOD(get_ModulePath)(BSTR* path) override
    {
        if (!path)
            return E_POINTER;
        *path = ocom::ToBSTR(ocom::ThisModulePath());
        return S_OK;
    }
    STDMETHOD(SetJournal)(IEngineJournal* newJournal) override
    {
        // The new reference is taken before the old one is given back, so setting the same journal
        // again cannot destroy it. Null just detaches the current one.
        if (newJournal)
            newJournal->AddRef();
        if (journal)
            journal->Release();
        journal = newJournal;
        return S_OK;
    }

    STDMETHOD(ReleaseFromInside)() override
    {
        // The cast picks one of the several IUnknown bases.
        static_cast<IEngineDoubleProbe*>(this)->Release();  // may delete this object
        // Uses only module globals, since members may be gone by now. If that was the last
        // reference, this note follows the one from FinalRelease.
        Note("returned");
        return S_OK;
    }

    ENGINE_DOUBLE_UNUSED(get_BufferSize, LONG*)
    ENGINE_DOUBLE_UNUSED(put_BufferSize, LONG)
    ENGINE_DOUBLE_UNUSED(get_Name, BSTR*)
    ENGINE_DOUBLE_UNUSED(get_Volume, LONG*)
    ENGINE_DOUBLE_UNUSED(put_Volume, LONG)
    ENGINE_DOUBLE_UNUSED(get_OutputDir, BSTR*)
    ENGINE_DOUBLE_UNUSED(put_OutputDir, BSTR)
    ENGINE_DOUBLE_UNUSED(get_AutoReconnect, LONG*)
    ENGINE_DOUBLE_UNUSED(put_AutoReconnect, LONG)
    ENGINE_DOUBLE_UNUSED(get_SeperateDirs, LONG*)
    ENGINE_DOUBLE_UNUSED(put_SeperateDirs, LONG)
    ENGINE_DOUBLE_UNUSED(get_DateTimeDirs, LONG*)
    ENGINE_DOUBLE_UNUSED(put_DateTimeDirs, LONG)
    ENGINE_DOUBLE_UNUSED(get_OverWriteExistingTracks, LONG*)
    ENGINE_DOUBLE_UNUSED(put_OverWriteExistingTracks, LONG)
    ENGINE_DOUBLE_UNUSED(get_RelayPort, LONG*)
    ENGINE_DOUBLE_UNUSED(put_RelayPort, LONG)
    ENGINE_DOUBLE_UNUSED(get_SearchPortsForRelay, LONG*)
    ENGINE_DOUBLE_UNUSED(put_SearchPortsForRelay, LONG)
    ENGINE_DOUBLE_UNUSED(get_MaxPortNumberForRelay, LONG*)
    ENGINE_DOUBLE_UNUSED(put_MaxPortNumberForRelay, LONG)
    ENGINE_DOUBLE_UNUSED(get_RecognizeTrackNames, LONG*)
    ENGINE_DOUBLE_UNUSED(put_RecognizeTrackNames, LONG)
    ENGINE_DOUBLE_UNUSED(get_UserAgentName, BSTR*)
    ENGINE_DOUBLE_UNUSED(put_UserAgentName, BSTR)
    ENGINE_DOUBLE_UNUSED(get_Proxy, BSTR*)
    ENGINE_DOUBLE_UNUSED(put_Proxy, BSTR)
    ENGINE_DOUBLE_UNUSED(Play, BSTR, BSTR, LONG)
    ENGINE_DOUBLE_UNUSED(Record, BSTR, BSTR, LONG)
    ENGINE_DOUBLE_UNUSED(StopRecord)
    ENGINE_DOUBLE_UNUSED(StopPlay)
    ENGINE_DOUBLE_UNUSED(AsyncPlay, BSTR, BSTR, LONG)
    ENGINE_DOUBLE_UNUSED(AsyncRecord, BSTR, BSTR, LONG)
    ENGINE_DOUBLE_UNUSED(AsyncStopRecord)
    ENGINE_DOUBLE_UNUSED(AsyncStopPlay)
    ENGINE_DOUBLE_UNUSED(SourceIndentify, BSTR, LONG*)
    ENGINE_DOUBLE_UNUSED(Seek, LONG)
    ENGINE_DOUBLE_UNUSED(get_MediaUrl, BSTR*)
    ENGINE_DOUBLE_UNUSED(get_Connecting, LONG*)
    ENGINE_DOUBLE_UNUSED(get_Recording, LONG*)
    ENGINE_DOUBLE_UNUSED(get_Playing, LONG*)
    ENGINE_DOUBLE_UNUSED(get_TotalRippedDataSize, LONG*)
    ENGINE_DOUBLE_UNUSED(get_StreamName, BSTR*)
    ENGINE_DOUBLE_UNUSED(get_ServerName, BSTR*)
    ENGINE_DOUBLE_UNUSED(get_StreamBitRate, LONG*)
    ENGINE_DOUBLE_UNUSED(get_RecordFileName, BSTR*)
    ENGINE_DOUBLE_UNUSED(get_RecordFilePath, BSTR*)
    ENGINE_DOUBLE_UNUSED(get_RecordFileSize, LONG*)
    ENGINE_DOUBLE_UNUSED(get_PlayingTrackName, BSTR*)
    ENGINE_DOUBLE_UNUSED(get_Equlazer, IDispatch**)

private:
    // Harmless when repeated or when no worker was started, so FinalRelease can follow ShutDown.
    // It must not run on the worker thread, which cannot join itself.
    void StopWorker()
    {
        // Set before the join, which would otherwise wait forever.
        stop_ = true;
        if (worker_.joinable())
            worker_.join();
    }

    std::atomic<bool> stop_{false};
    // Destroying a joinable std::thread ends the process, which is why FinalRelease joins it too.
    std::thread worker_;
};

}  // namespace

OBJECT_ENTRY_AUTO(CLSID_XMp3StreamRipper, CEngineDouble)
OCOM_SERVER_ENTRY_POINTS()
