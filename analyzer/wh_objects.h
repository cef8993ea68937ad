// The objects a page analysis finds: CWHObject (a link or an embedded media
// object), CWHObjects (the objects of one top-level page, in the order they
// were found, no two with the same URL) and the empty property classes
// CWHProperties and CWHProperty. The analyzers fill them through the
// internal setters and Add; listeners read them through the interfaces.
#pragma once

#include "PagetoolsLib.h"

#include "com/bstr.h"
#include "com/object.h"
#include "com/ptr.h"
#include "com/registration.h"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class CWHObject : public CComObjectRootEx<CComSingleThreadModel>,
                  public CComCoClass<CWHObject, &CLSID_WHObject>,
                  public IDispatchImpl<CWHObject, IWHObject> {
public:
    static ocom::ClassRegistration GetRegistration();

    BEGIN_COM_MAP(CWHObject)
    COM_INTERFACE_ENTRY(IWHObject)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    // A new object with one reference, held by object.
    static HRESULT Make(CComPtr<CWHObject>& object);

    // Internal setters: each string setter replaces the old string by a copy.
    HRESULT SetName(BSTR name);
    HRESULT SetURL(BSTR url);
    HRESULT SetMarkName(BSTR markName);
    HRESULT SetType(LONG type);
    std::u16string_view URL() const { return ocom::BstrView(m_url); }

    STDMETHOD(get_Name)(BSTR* pVal) override;
    STDMETHOD(get_Type)(LONG* pVal) override;
    STDMETHOD(get_URL)(BSTR* pVal) override;
    STDMETHOD(get_Properties)(IWHProperties** pVal) override;
    STDMETHOD(get_MarkName)(BSTR* pVal) override;

private:
    CComBSTR m_name;
    CComBSTR m_url;
    CComBSTR m_markName;
    LONG m_type = WHOBJECT_EMBEDDED;
};

class CWHObjects : public CComObjectRootEx<CComSingleThreadModel>,
                   public CComCoClass<CWHObjects, &CLSID_WHObjects>,
                   public IDispatchImpl<CWHObjects, IWHObjects> {
public:
    static ocom::ClassRegistration GetRegistration();

    BEGIN_COM_MAP(CWHObjects)
    COM_INTERFACE_ENTRY(IWHObjects)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    // A new, empty collection with one reference, held by objects.
    static HRESULT Make(CComPtr<CWHObjects>& objects);

    // Appends object with a reference of its own; S_FALSE (and nothing
    // added) when an object with the same URL is held already.
    HRESULT Add(CWHObject* object);

    STDMETHOD(get__NewEnum)(IUnknown** pVal) override;
    STDMETHOD(get_Item)(LONG Index, IWHObject** pVal) override;
    STDMETHOD(get_Count)(LONG* pVal) override;

private:
    // Looks text up without making a string of it.
    struct UrlHash {
        using is_transparent = void;
        size_t operator()(std::u16string_view text) const { return std::hash<std::u16string_view>()(text); }
    };

    std::vector<CComPtr<CWHObject>> m_objects;
    std::unordered_set<std::u16string, UrlHash, std::equal_to<>> m_urls;  // of m_objects, for a quick duplicate test
};

class CWHProperty : public CComObjectRootEx<CComSingleThreadModel>,
                    public CComCoClass<CWHProperty, &CLSID_WHProperty>,
                    public IDispatchImpl<CWHProperty, IWHProperty> {
public:
    static ocom::ClassRegistration GetRegistration();

    BEGIN_COM_MAP(CWHProperty)
    COM_INTERFACE_ENTRY(IWHProperty)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    STDMETHOD(get_Name)(BSTR* pVal) override;
    STDMETHOD(get_Value)(VARIANT* pVal) override;
};

class CWHProperties : public CComObjectRootEx<CComSingleThreadModel>,
                      public CComCoClass<CWHProperties, &CLSID_WHProperties>,
                      public IDispatchImpl<CWHProperties, IWHProperties> {
public:
    static ocom::ClassRegistration GetRegistration();

    BEGIN_COM_MAP(CWHProperties)
    COM_INTERFACE_ENTRY(IWHProperties)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    STDMETHOD(get__NewEnum)(IUnknown** pVal) override;
    STDMETHOD(get_Item)(BSTR Name, IWHProperty** pVal) override;
    STDMETHOD(get_Count)(LONG* pVal) override;
};
