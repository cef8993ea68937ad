// A stand-in for the engine module in the loader's tests: a server of
// CLSID_XMp3StreamRipper (aggregatable) whose module globals, worker thread
// and journal show what each loader did with its private copy. Test code
// only.
#pragma once

#include "TaplineLib.h"

inline constexpr IID IID_IEngineJournal = ocom::MakeGuid("{7A0C5E31-2B44-4F6D-8C19-5E0B3A7D9C01}");
inline constexpr IID IID_IEngineDoubleProbe = ocom::MakeGuid("{7A0C5E31-2B44-4F6D-8C19-5E0B3A7D9C02}");

// The double's failure switch: FinalConstruct returns this HRESULT (hex)
// when the variable is set.
inline constexpr char kEngineDoubleFailVariable[] = "ENGINE_DOUBLE_FAIL_HR";

// Kept by the test: the double notes what happens to it, from any thread,
// including its module's unload.
struct IEngineJournal : public IUnknown {
    STDMETHOD(Note)(LPCSTR what) = 0;

protected:
    ~IEngineJournal() = default;
};

struct IEngineDoubleProbe : public IUnknown {
    // Counts calls in a module global: each loaded copy counts alone.
    STDMETHOD(Bump)(LONG* count) = 0;
    // Starts a worker thread that runs until ShutDown.
    STDMETHOD(StartCapture)() = 0;
    // Worker threads of this module copy still running.
    STDMETHOD(get_RunningWorkers)(LONG* count) = 0;
    // The file the running code was loaded from.
    STDMETHOD(get_ModulePath)(BSTR* path) = 0;
    // The module keeps one journal for every object of the copy.
    STDMETHOD(SetJournal)(IEngineJournal* journal) = 0;
    // Gives back the caller's reference from inside the module's code, as
    // an event handler of the engine could, then notes "returned".
    STDMETHOD(ReleaseFromInside)() = 0;

protected:
    ~IEngineDoubleProbe() = default;
};

OCOM_DECLARE_INTERFACE_ID(IEngineJournal, IID_IEngineJournal);
OCOM_DECLARE_INTERFACE_ID(IEngineDoubleProbe, IID_IEngineDoubleProbe);
