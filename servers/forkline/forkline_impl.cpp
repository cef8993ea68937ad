#include "servers/forkline/forkline_impl.h"

#include "com/ptr.h"
#include "com/server.h"

#include "win32/debug.h"
#include "win32/registry.h"

#include <cstdio>

namespace {

// The engine module's path as registered under its InprocServer32 key; false
// when the class is not registered or the path does not fit MAX_PATH.
bool ReadEngineModulePath(char (&path)[MAX_PATH])
{
    const std::string clsidText = ocom::GuidToString(CLSID_XMp3StreamRipper);
    char keyPath[MAX_PATH];
    std::snprintf(keyPath, sizeof keyPath, "CLSID\\%s\\InprocServer32", clsidText.c_str());
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    DWORD size = sizeof path;
    LSTATUS status = RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(path), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0)
        return false;
    // A value stored without its terminating zero must still fit one.
    if (path[size - 1] != '\0') {
        if (size == sizeof path)
            return false;
        path[size] = '\0';
    }
    return path[0] != '\0';
}

}  // namespace

ocom::ClassRegistration CForklineImpl::GetRegistration()
{
    return {
        .clsid = CLSID_XMp3Forkline,
        .description = "Forkline Class",
        .progId = "Forkline.Forkline.1",
        .versionIndependentProgId = "Forkline.Forkline",
        .threadingModel = "Apartment",
        .typeLib = LIBID_FORKLINELib,
        .version = "1.0",
    };
}

HRESULT CForklineImpl::FinalConstruct()
{
    char enginePath[MAX_PATH];
    if (!ReadEngineModulePath(enginePath)) {
        OutputDebugString("ERROR <CForklineImpl::FinalConstruct> the engine module is not registered");
        return E_FAIL;
    }
    UnloadLeftModuleCopies();
    m_pModuleCopy = std::make_unique<CModuleCopy>();
    if (!m_pModuleCopy->Load(enginePath)) {
        m_pModuleCopy.reset();
        return E_FAIL;
    }

    auto getClassObject =
        ocom::FunctionCast<LPFNGETCLASSOBJECT>(GetProcAddress(m_pModuleCopy->Handle(), "DllGetClassObject"));
    CComPtr<IClassFactory> factory;
    if (!getClassObject ||
        FAILED(getClassObject(CLSID_XMp3StreamRipper, IID_IClassFactory, reinterpret_cast<void**>(&factory))) ||
        !factory) {
        OutputDebugString("ERROR <CForklineImpl::FinalConstruct> the module copy has no engine class factory");
        factory.Detach();  // a failed call leaves no reference to give back
        m_pModuleCopy.reset();
        return E_FAIL;
    }
    HRESULT hr = factory->CreateInstance(GetControllingUnknown(), IID_IUnknown, reinterpret_cast<void**>(&m_pInner));
    factory.Release();
    if (FAILED(hr) || !m_pInner) {
        m_pInner.Detach();  // a failed call leaves no reference to give back
        m_pModuleCopy.reset();
        return FAILED(hr) ? hr : E_FAIL;
    }
    return S_OK;
}

STDMETHODIMP CForklineImpl::ShutDownEx()
{
    if (!m_pInner)
        return S_OK;
    if (CComQIPtr<IXStreamRipper> ripper(m_pInner.p); ripper)
        ripper->ShutDown();
    // Cleared first: the release may run code that asks this object for
    // interfaces, which must not reach the object being destroyed.
    CComPtr<IUnknown> inner;
    inner.Attach(m_pInner.Detach());
    inner.Release();
    return S_OK;
}

void CForklineImpl::FinalRelease()
{
    // A loader released while its capture runs stops it first, so every
    // engine thread is joined before the code they run is unloaded.
    ShutDownEx();
    UnloadModuleCopy(std::move(m_pModuleCopy));
    UnloadLeftModuleCopies();
}

OBJECT_ENTRY_AUTO(CLSID_XMp3Forkline, CForklineImpl)

// The standard entry points; the module stays while copies wait to unload.
OCOM_SERVER_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object)
{
    return ocom::ThisModule().GetClassObject(clsid, iid, object);
}
OCOM_SERVER_EXPORT HRESULT DllCanUnloadNow()
{
    if (UnloadLeftModuleCopies() != 0)
        return S_FALSE;
    return ocom::ThisModule().CanUnloadNow();
}
OCOM_SERVER_EXPORT HRESULT DllRegisterServer() { return ocom::RegisterThisModule(); }
OCOM_SERVER_EXPORT HRESULT DllUnregisterServer() { return ocom::UnregisterThisModule(); }
