/*
 * Supplies two small COM objects for handing over a download: a moniker that stores an address as
 * UTF-16 and a bind context without content. Each factory clears its out parameter, creates the
 * object and passes on one reference that the caller must release.
 */
#include "url_moniker.h"

#include "com/bstr.h"
#include "com/object.h"
#include "com/runtime.h"

#include <cstring>
#include <string>

namespace browser {

namespace {

class CUrlMoniker : public CComObjectRootEx<CComSingleThreadModel>, public IMoniker {
public:
    BEGIN_COM_MAP(CUrlMoniker)
    COM_INTERFACE_ENTRY(IMoniker)
    END_COM_MAP()

    void SetUrl(std::u16string url) { m_url = std::move(url); }

    STDMETHOD(GetDisplayName)(IBindCtx*, IMoniker*, LPOLESTR* displayName) override
    {
        if (!displayName)
            return E_POINTER;
        // The extra unit covers the terminating null, which c_str() supplies to the copy below. A
        // two-character address thus takes three units, and an empty one still yields a valid
        // empty string. The caller frees the memory with CoTaskMemFree.
        const size_t bytes = (m_url.size() + 1) * sizeof(OLECHAR);
        *displayName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (!*displayName)
            return E_OUTOFMEMORY;
        std::memcpy(*displayName, m_url.c_str(), bytes);
        return S_OK;
    }

private:
    std::u16string m_url;
};

class CBindContext : public CComObjectRootEx<CComSingleThreadModel>, public IBindCtx {
public:
    BEGIN_COM_MAP(CBindContext)
    COM_INTERFACE_ENTRY(IBindCtx)
    END_COM_MAP()
};

}  // namespace

HRESULT CreateUrlMoniker(std::string_view url, IMoniker** moniker)
{
    if (!moniker)
        return E_POINTER;
    *moniker = nullptr;
    CComObject<CUrlMoniker>* created = nullptr;
    HRESULT hr = CComObject<CUrlMoniker>::CreateInstance(&created);
    if (FAILED(hr))
        return hr;
    created->SetUrl(ocom::Utf8ToWide(url));
    // This reference becomes the caller's.
    created->AddRef();
    *moniker = created;
    return S_OK;
}

HRESULT CreateBindContext(IBindCtx** bindContext)
{
    if (!bindContext)
        return E_POINTER;
    *bindContext = nullptr;
    CComObject<CBindContext>* created = nullptr;
    HRESULT hr = CComObject<CBindContext>::CreateInstance(&created);
    if (FAILED(hr))
        return hr;
    created->AddRef();
    *bindContext = created;
    return S_OK;
}

}  // namespace browser
