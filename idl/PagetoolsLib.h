// The Pagetools type library: the page analyzer (IHtmlParser) that attaches
// to a web browser control and reports each analysed page with its found
// objects (_IHtmlParserEvents), the collection of found objects
// (IWHObjects) with its objects (IWHObject), and the property interfaces of
// an object (IWHProperties, IWHProperty), which hold nothing. The web
// navigator creates one analyzer per browser tab by CLSID.
#pragma once

#include "com/dispatch_impl.h"

// Type library (version 1.0, "Pagetools 1.0 Type Library") and classes.
inline constexpr GUID LIBID_PAGETOOLSLib = ocom::MakeGuid("{414EAC76-174C-4AA3-BF15-E943BBB973CE}");
inline constexpr CLSID CLSID_HtmlParser = ocom::MakeGuid("{261AC12E-5B46-4C0A-AE7D-0EBC8BFE5210}");
inline constexpr CLSID CLSID_WHObjects = ocom::MakeGuid("{AC649508-A665-4D9F-84A0-767CC3CA01D8}");
inline constexpr CLSID CLSID_WHObject = ocom::MakeGuid("{E62A156C-F983-4AC0-90EC-BB4CC1FD450D}");
inline constexpr CLSID CLSID_WHProperties = ocom::MakeGuid("{CBB5F2E2-E798-4FDA-9D50-D2FE776C11DC}");
inline constexpr CLSID CLSID_WHProperty = ocom::MakeGuid("{4C6EC3A9-AC3B-4071-BBFA-FBEB716DFB2C}");

inline constexpr IID IID_IHtmlParser = ocom::MakeGuid("{E21D1EBA-9F28-4772-8BC3-0C3291C7432F}");
inline constexpr IID DIID__IHtmlParserEvents = ocom::MakeGuid("{64A409A0-870F-4E9B-B353-FF1EF13B1EAC}");
inline constexpr IID IID_IWHObjects = ocom::MakeGuid("{24BABD4E-86F4-4228-B71B-A94F5AB4DD41}");
inline constexpr IID IID_IWHObject = ocom::MakeGuid("{F7D0A27A-5CF9-406A-9539-8CB32EB42DFB}");
inline constexpr IID IID_IWHProperties = ocom::MakeGuid("{25C38CF3-B3B9-42BF-AA3D-9B1BAB2824C7}");
inline constexpr IID IID_IWHProperty = ocom::MakeGuid("{A68DB3C1-02B8-4DCC-9C26-7C6EEA406C15}");

// Object types (IWHObject::Type).
inline constexpr LONG WHOBJECT_EMBEDDED = 0;
inline constexpr LONG WHOBJECT_LINK = 1;

// A property of a found object (dual); no object has any.
struct IWHProperty : public IDispatch {
    STDMETHOD(get_Name)(BSTR* pVal) = 0;  // 1
    STDMETHOD(get_Value)(VARIANT* pVal) = 0;  // 2

protected:
    ~IWHProperty() = default;
};

// The properties of a found object (dual); always empty.
struct IWHProperties : public IDispatch {
    STDMETHOD(get__NewEnum)(IUnknown** pVal) = 0;  // -4
    STDMETHOD(get_Item)(BSTR Name, IWHProperty** pVal) = 0;  // 0
    STDMETHOD(get_Count)(LONG* pVal) = 0;  // 1

    HRESULT GetItemDispatch(BSTR Name, IDispatch** pVal)
    {
        IWHProperty* property = nullptr;
        HRESULT hr = get_Item(Name, &property);
        *pVal = property;
        return hr;
    }

protected:
    ~IWHProperties() = default;
};

// A found object (dual): a link (Type 1) or an embedded media object
// (Type 0). Every string comes back as a new copy, empty when unset.
struct IWHObject : public IDispatch {
    STDMETHOD(get_Name)(BSTR* pVal) = 0;  // 1
    STDMETHOD(get_Type)(LONG* pVal) = 0;  // 2
    STDMETHOD(get_URL)(BSTR* pVal) = 0;  // 3
    STDMETHOD(get_Properties)(IWHProperties** pVal) = 0;  // 4, E_NOTIMPL
    STDMETHOD(get_MarkName)(BSTR* pVal) = 0;  // 5

    HRESULT GetPropertiesDispatch(IDispatch** pVal)
    {
        IWHProperties* properties = nullptr;
        HRESULT hr = get_Properties(&properties);
        *pVal = properties;
        return hr;
    }

protected:
    ~IWHObject() = default;
};

// The objects found on one page (dual), in the order they were found, no
// two with the same URL. Item hands out a reference of its own, which the
// caller releases.
struct IWHObjects : public IDispatch {
    STDMETHOD(get__NewEnum)(IUnknown** pVal) = 0;  // -4, an IEnumVARIANT of VT_DISPATCH objects
    STDMETHOD(get_Item)(LONG Index, IWHObject** pVal) = 0;  // 0
    STDMETHOD(get_Count)(LONG* pVal) = 0;  // 1

    HRESULT GetItemDispatch(LONG Index, IDispatch** pVal)
    {
        IWHObject* object = nullptr;
        HRESULT hr = get_Item(Index, &object);
        *pVal = object;
        return hr;
    }

protected:
    ~IWHObjects() = default;
};

// The page analyzer (dual). AnalyzeType 1 finds links and Windows Media
// objects, 0 finds Flash movie objects.
struct IHtmlParser : public IDispatch {
    STDMETHOD(Attach)(IUnknown* ActiveObject) = 0;  // 1
    STDMETHOD(Create)() = 0;  // 2
    STDMETHOD(Navigate)(BSTR strURL) = 0;  // 3
    STDMETHOD(Stop)() = 0;  // 4
    STDMETHOD(get_AnalyzeType)(SHORT* pVal) = 0;  // 5
    STDMETHOD(put_AnalyzeType)(SHORT newVal) = 0;

protected:
    ~IHtmlParser() = default;
};

// The analyzer's events (a dispinterface):
//   1 NavigateComplete(BSTR strURL, IWHObjects* Objects), Objects as VT_DISPATCH
//   2 Download(BSTR strURL)
// Both are raised on the analyzer's thread, inside the browser's own event
// or, for Download, from the browser's event loop.
struct _IHtmlParserEvents : public IDispatch {
protected:
    ~_IHtmlParserEvents() = default;
};

namespace HtmlParserEventDispid {
inline constexpr DISPID NavigateComplete = 1;
inline constexpr DISPID Download = 2;
}  // namespace HtmlParserEventDispid

OCOM_DECLARE_INTERFACE_ID(IWHProperty, IID_IWHProperty);
OCOM_DECLARE_INTERFACE_ID(IWHProperties, IID_IWHProperties);
OCOM_DECLARE_INTERFACE_ID(IWHObject, IID_IWHObject);
OCOM_DECLARE_INTERFACE_ID(IWHObjects, IID_IWHObjects);
OCOM_DECLARE_INTERFACE_ID(IHtmlParser, IID_IHtmlParser);
OCOM_DECLARE_INTERFACE_ID(_IHtmlParserEvents, DIID__IHtmlParserEvents);

OCOM_DISPATCH_TABLE(IWHProperty)
OCOM_DISP_PROPGET(1, "Name", get_Name)
OCOM_DISP_PROPGET(2, "Value", get_Value)
OCOM_END_DISPATCH_TABLE();

OCOM_DISPATCH_TABLE(IWHProperties)
OCOM_DISP_PROPGET(DISPID_NEWENUM, "_NewEnum", get__NewEnum)
OCOM_DISP_PROPGET(DISPID_VALUE, "Item", GetItemDispatch)
OCOM_DISP_PROPGET(1, "Count", get_Count)
OCOM_END_DISPATCH_TABLE();

OCOM_DISPATCH_TABLE(IWHObject)
OCOM_DISP_PROPGET(1, "Name", get_Name)
OCOM_DISP_PROPGET(2, "Type", get_Type)
OCOM_DISP_PROPGET(3, "URL", get_URL)
OCOM_DISP_PROPGET(4, "Properties", GetPropertiesDispatch)
OCOM_DISP_PROPGET(5, "MarkName", get_MarkName)
OCOM_END_DISPATCH_TABLE();

OCOM_DISPATCH_TABLE(IWHObjects)
OCOM_DISP_PROPGET(DISPID_NEWENUM, "_NewEnum", get__NewEnum)
OCOM_DISP_PROPGET(DISPID_VALUE, "Item", GetItemDispatch)
OCOM_DISP_PROPGET(1, "Count", get_Count)
OCOM_END_DISPATCH_TABLE();

OCOM_DISPATCH_TABLE(IHtmlParser)
OCOM_DISP_METHOD(1, "Attach", Attach)
OCOM_DISP_METHOD(2, "Create", Create)
OCOM_DISP_METHOD(3, "Navigate", Navigate)
OCOM_DISP_METHOD(4, "Stop", Stop)
OCOM_DISP_PROPERTY(5, "AnalyzeType", get_AnalyzeType, put_AnalyzeType)
OCOM_END_DISPATCH_TABLE();
