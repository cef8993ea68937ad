// The ripper loader: an MP3 ripper in a private copy of the engine's module.
// Each object copies the registered engine module, loads the copy and
// aggregates the engine's ripper object from it, so no two rippers share the
// engine's globals. Clients see the engine object's interfaces (blind
// aggregation) plus IXMp3Forkline. Apartment-threaded: every call comes on
// the creating thread. Clients release what they got from the engine object
// before they call ShutDownEx.
#pragma once

#include "servers/forkline/module_copy.h"

#include "ForklineLib.h"

#include "com/object.h"
#include "com/ptr.h"

#include <memory>

class CForklineImpl : public CComObjectRootEx<CComSingleThreadModel>,
                      public CComCoClass<CForklineImpl, &CLSID_XMp3Forkline>,
                      public IXMp3Forkline {
public:
    static ocom::ClassRegistration GetRegistration();

    BEGIN_COM_MAP(CForklineImpl)
    COM_INTERFACE_ENTRY(IXMp3Forkline)
    COM_INTERFACE_ENTRY_AGGREGATE_BLIND(m_pInner)
    END_COM_MAP()

    HRESULT FinalConstruct();
    void FinalRelease();

    // Shuts the engine object down and releases it; S_OK also when it is gone.
    STDMETHOD(ShutDownEx)() override;

private:
    std::unique_ptr<CModuleCopy> m_pModuleCopy;
    // The aggregated engine object's own (non-delegating) IUnknown.
    CComPtr<IUnknown> m_pInner;
};
