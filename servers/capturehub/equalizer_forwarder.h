// The one equalizer object the rippers manager hands out for its whole life:
// forwards every IXEqulazer call to the MP3 ripper's equalizer while one is
// attached, and remembers the last state file so that a newly attached
// equalizer starts from the same state. Created and targeted by the manager,
// on its apartment thread.
#pragma once

#include "CapturehubLib.h"

#include "com/object.h"
#include "com/ptr.h"

class CEqualizerForwarder : public CComObjectRootEx<CComSingleThreadModel>,
                            public IDispatchImpl<CEqualizerForwarder, IXEqulazer>,
                            public IEqualizerEx {
public:
    BEGIN_COM_MAP(CEqualizerForwarder)
    COM_INTERFACE_ENTRY(IXEqulazer)
    COM_INTERFACE_ENTRY2(IDispatch, IXEqulazer)
    COM_INTERFACE_ENTRY(IEqualizerEx)
    END_COM_MAP()

    // Attaches target (null detaches) and, when a state file is known, has it
    // load that file: its failure is returned.
    HRESULT SetTarget(IXEqulazer* target);

    STDMETHOD(Initialize)(BSTR xmlFilePath) override;
    STDMETHOD(Serialize)(BSTR xmlFilePath) override;
    STDMETHOD(SetBand)(FLOAT band, INT index) override;
    STDMETHOD(get_Enable)(LONG* pVal) override;
    STDMETHOD(put_Enable)(LONG newVal) override;
    STDMETHOD(get_Preamp)(FLOAT* pVal) override;
    STDMETHOD(put_Preamp)(FLOAT newVal) override;

    STDMETHOD(IsAlive)(LONG* pAlive) override;

private:
    HRESULT RememberPath(BSTR xmlFilePath);

    CComPtr<IXEqulazer> m_target;
    CComBSTR m_stateFilePath;  // null until Initialize or Serialize
};
