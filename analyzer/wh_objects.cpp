/*
 * Holds the results of a page analysis and serves them to listeners through automation interfaces.
 * Analyzers create an object with Make, fill it through the setters and pass it to Add, which
 * keeps the order of discovery and refuses a URL it already has. Listeners then read by index, by
 * count or through an enumerator. Strings are copied on the way in and on the way out, so neither
 * side depends on the other's memory. The property classes answer every call with success and
 * empty results.
 */
#include "analyzer/wh_objects.h"

#include "com/enumvariant.h"
#include "com/server.h"

#include <string_view>

namespace {

// Derives all names from the short class name: "WHObject" gives "WHObject Class",
// "Pagetools.WHObject.1" and "Pagetools.WHObject".
ocom::ClassRegistration registrationOf(const CLSID& clsid, std::string_view name)
{
    const std::string text(name);
    return {
        .clsid = clsid,
        .description = text + " Class",
        .progId = "Pagetools." + text + ".1",
        .versionIndependentProgId = "Pagetools." + text,
        .threadingModel = "Apartment",
        .typeLib = LIBID_PAGETOOLSLib,
    };
}

// The caller owns the returned string and frees it with SysFreeString. A string never set comes
// back as an empty BSTR, so a null result means only that memory ran out.
HRESULT copyText(const CComBSTR& text, BSTR* target)
{
    *target = text.IsNull() ? SysAllocStringLen(nullptr, 0) : text.Copy();
    return *target ? S_OK : E_OUTOFMEMORY;
}

// The copy is made before the old string is given up, so a failure leaves the stored value
// unchanged. The text must be a real BSTR, since SysStringLen reads the length stored in front of
// it; a null text clears the value.
HRESULT replaceText(CComBSTR& stored, BSTR text)
{
    CComBSTR copy;
    if (text) {
        copy.Attach(SysAllocStringLen(text, SysStringLen(text)));
        if (copy.IsNull())
            return E_OUTOFMEMORY;
    }
    stored = std::move(copy);
    return S_OK;
}

}  // namespace

// CWHObject

ocom::ClassRegistration CWHObject::GetRegistration() { return registrationOf(CLSID_WHObject, "WHObject"); }

HRESULT CWHObject::Make(CComPtr<CWHObject>& object)
{
    CComObject<CWHObject>* created = nullptr;
    HRESULT hr = CComObject<CWHObject>::CreateInstance(&created);
    if (FAILED(hr))
        return hr;
    // The assignment takes the reference that keeps the new object alive; the raw pointer is not
    // used after this.
    object = created;
    return S_OK;
}

HRESULT CWHObject::SetName(BSTR name) { return replaceText(m_name, name); }
HRESULT CWHObject::SetURL(BSTR url) { return replaceText(m_url, url); }
HRESULT CWHObject::SetMarkName(BSTR markName) { return replaceText(m_markName, markName); }

HRESULT CWHObject::SetType(LONG type)
{
    m_type = type;
    return S_OK;
}

STDMETHODIMP CWHObject::get_Name(BSTR* pVal) { return pVal ? copyText(m_name, pVal) : E_INVALIDARG; }
STDMETHODIMP CWHObject::get_URL(BSTR* pVal) { return pVal ? copyText(m_url, pVal) : E_INVALIDARG; }
STDMETHODIMP CWHObject::get_MarkName(BSTR* pVal) { return pVal ? copyText(m_markName, pVal) : E_INVALIDARG; }

STDMETHODIMP CWHObject::get_Type(LONG* pVal)
{
    if (!pVal)
        return E_INVALIDARG;
    *pVal = m_type;
    return S_OK;
}

// Sets the result to null before refusing, so a caller that ignores the error does not use a stale
// pointer.
STDMETHODIMP CWHObject::get_Properties(IWHProperties** pVal)
{
    if (!pVal)
        return E_INVALIDARG;
    *pVal = nullptr;
    return E_NOTIMPL;
}

// CWHObjects

ocom::ClassRegistration CWHObjects::GetRegistration() { return registrationOf(CLSID_WHObjects, "WHObjects"); }

HRESULT CWHObjects::Make(CComPtr<CWHObjects>& objects)
{
    CComObject<CWHObjects>* created = nullptr;
    HRESULT hr = CComObject<CWHObjects>::CreateInstance(&created);
    if (FAILED(hr))
        return hr;
    objects = created;
    return S_OK;
}

// URLs are compared exactly, so "/x" and "/X" are two objects. The set keeps its own copy of the
// URL as it is now; changing an object's URL after Add would leave the set with the old one.
HRESULT CWHObjects::Add(CWHObject* object)
{
    if (!object)
        return E_INVALIDARG;
    if (m_urls.contains(object->URL()))
        return S_FALSE;
    m_objects.emplace_back(object);
    m_urls.emplace(object->URL());
    return S_OK;
}

STDMETHODIMP CWHObjects::get__NewEnum(IUnknown** pVal)
{
    if (!pVal)
        return E_INVALIDARG;
    *pVal = nullptr;
    // The enumerator gets a snapshot: each item holds its own reference, and objects added later
    // do not show up in it.
    std::vector<VARIANT> items(m_objects.size());
    for (size_t i = 0; i < m_objects.size(); ++i) {
        VariantInit(&items[i]);
        items[i].vt = VT_DISPATCH;
        items[i].pdispVal = static_cast<IWHObject*>(m_objects[i].p);
        items[i].pdispVal->AddRef();
    }
    CComPtr<IEnumVARIANT> enumerator;
    HRESULT hr = ocom::CreateVariantEnumerator(std::move(items), &enumerator);
    if (FAILED(hr))
        return hr;
    return enumerator->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(pVal));
}

STDMETHODIMP CWHObjects::get_Item(LONG Index, IWHObject** pVal)
{
    // Indexes start at 0, so with three objects 0 to 2 are valid and 3 or -1 gives E_INVALIDARG.
    if (!pVal || Index < 0 || static_cast<size_t>(Index) >= m_objects.size())
        return E_INVALIDARG;
    // A reference of the caller's own, as for every interface handed out.
    *pVal = m_objects[static_cast<size_t>(Index)];
    (*pVal)->AddRef();
    return S_OK;
}

STDMETHODIMP CWHObjects::get_Count(LONG* pVal)
{
    if (!pVal)
        return E_INVALIDARG;
    *pVal = static_cast<LONG>(m_objects.size());
    return S_OK;
}

// CWHProperty and CWHProperties: no object has properties.

ocom::ClassRegistration CWHProperty::GetRegistration() { return registrationOf(CLSID_WHProperty, "WHProperty"); }

STDMETHODIMP CWHProperty::get_Name(BSTR* pVal)
{
    if (pVal)
        *pVal = SysAllocStringLen(nullptr, 0);
    return S_OK;
}

STDMETHODIMP CWHProperty::get_Value(VARIANT* pVal)
{
    // VariantInit marks the variant as empty without freeing what it held, so the caller must not
    // pass one that still owns a value.
    if (pVal)
        VariantInit(pVal);
    return S_OK;
}

ocom::ClassRegistration CWHProperties::GetRegistration() { return registrationOf(CLSID_WHProperties, "WHProperties"); }

// Success comes with a null enumerator, so a caller has to test the pointer and not just the
// result code.
STDMETHODIMP CWHProperties::get__NewEnum(IUnknown** pVal)
{
    if (pVal)
        *pVal = nullptr;
    return S_OK;
}

// Any name is answered with S_OK and a null property, so a lookup that finds nothing is not
// reported as an error.
STDMETHODIMP CWHProperties::get_Item(BSTR, IWHProperty** pVal)
{
    if (pVal)
        *pVal = nullptr;
    return S_OK;
}

STDMETHODIMP CWHProperties::get_Count(LONG* pVal)
{
    if (pVal)
        *pVal = 0;
    return S_OK;
}

OBJECT_ENTRY_AUTO(CLSID_WHObjects, CWHObjects)
OBJECT_ENTRY_AUTO(CLSID_WHObject, CWHObject)
OBJECT_ENTRY_AUTO(CLSID_WHProperties, CWHProperties)
OBJECT_ENTRY_AUTO(CLSID_WHProperty, CWHProperty)
