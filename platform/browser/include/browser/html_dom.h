// The page document's interfaces, as far as the page analyzers use them:
// the document's collection of all elements, collections by tag name,
// an element's text, an anchor's address and an OBJECT element's control.
// Documents are made from a page's HTML by CreateHTMLDocument
// (html_document.h); they are snapshots and never change.
#pragma once

#include "com/dispatch_impl.h"

inline constexpr IID IID_IHTMLDocument2 = ocom::MakeGuid("{332C4425-26CB-11D0-B483-00C04FD90119}");
inline constexpr IID IID_IHTMLElementCollection = ocom::MakeGuid("{3050F21F-98B5-11CF-BB82-00AA00BDCE0B}");
inline constexpr IID IID_IHTMLElement = ocom::MakeGuid("{3050F1FF-98B5-11CF-BB82-00AA00BDCE0B}");
inline constexpr IID IID_IHTMLAnchorElement = ocom::MakeGuid("{3050F1DA-98B5-11CF-BB82-00AA00BDCE0B}");
inline constexpr IID IID_IHTMLObjectElement = ocom::MakeGuid("{3050F24F-98B5-11CF-BB82-00AA00BDCE0B}");

struct IHTMLElementCollection : public IDispatch {
    STDMETHOD(get_length)(LONG* p) = 0;
    // name given as a number: the element at that position (index unused);
    // S_OK with null past the end. Other names: E_INVALIDARG.
    STDMETHOD(item)(VARIANT name, VARIANT index, IDispatch** pdisp) = 0;
    // The elements of one tag name (ASCII case ignored), in document order,
    // as an IHTMLElementCollection.
    STDMETHOD(tags)(VARIANT tagName, IDispatch** pdisp) = 0;

protected:
    ~IHTMLElementCollection() = default;
};

struct IHTMLDocument2 : public IDispatch {
    // Every element of the document, in document order.
    STDMETHOD(get_all)(IHTMLElementCollection** p) = 0;
    STDMETHOD(get_URL)(BSTR* p) = 0;

    HRESULT GetAllDispatch(IDispatch** p)
    {
        IHTMLElementCollection* all = nullptr;
        HRESULT hr = get_all(&all);
        *p = all;
        return hr;
    }

protected:
    ~IHTMLDocument2() = default;
};

struct IHTMLElement : public IDispatch {
    // Upper case, as "A" or "OBJECT".
    STDMETHOD(get_tagName)(BSTR* p) = 0;
    // The element's text without markup, blanks collapsed, script and style
    // left out; null when there is none.
    STDMETHOD(get_innerText)(BSTR* p) = 0;

protected:
    ~IHTMLElement() = default;
};

struct IHTMLAnchorElement : public IDispatch {
    // The address made absolute against the document's base; the text as
    // written when it cannot be; empty without an href attribute.
    STDMETHOD(get_href)(BSTR* p) = 0;

protected:
    ~IHTMLAnchorElement() = default;
};

struct IHTMLObjectElement : public IDispatch {
    // The element's control, answering its properties by name through
    // IDispatch (GetIDsOfNames, then a property get); null when the element
    // names no control that is known here. Controls are not run: each is
    // a description read from the element's classid or type, its PARAM
    // children and its data attribute.
    STDMETHOD(get_object)(IDispatch** p) = 0;

protected:
    ~IHTMLObjectElement() = default;
};

OCOM_DECLARE_INTERFACE_ID(IHTMLDocument2, IID_IHTMLDocument2);
OCOM_DECLARE_INTERFACE_ID(IHTMLElementCollection, IID_IHTMLElementCollection);
OCOM_DECLARE_INTERFACE_ID(IHTMLElement, IID_IHTMLElement);
OCOM_DECLARE_INTERFACE_ID(IHTMLAnchorElement, IID_IHTMLAnchorElement);
OCOM_DECLARE_INTERFACE_ID(IHTMLObjectElement, IID_IHTMLObjectElement);

OCOM_DISPATCH_TABLE(IHTMLDocument2)
OCOM_DISP_PROPGET(1003, "all", GetAllDispatch)
OCOM_DISP_PROPGET(1025, "URL", get_URL)
OCOM_END_DISPATCH_TABLE();

OCOM_DISPATCH_TABLE(IHTMLElementCollection)
OCOM_DISP_PROPGET(1500, "length", get_length)
OCOM_DISP_METHOD_RETVAL(0, "item", item)
OCOM_DISP_METHOD_RETVAL(1502, "tags", tags)
OCOM_END_DISPATCH_TABLE();

OCOM_DISPATCH_TABLE(IHTMLElement)
OCOM_DISP_PROPGET(2000, "tagName", get_tagName)
OCOM_DISP_PROPGET(2001, "innerText", get_innerText)
OCOM_END_DISPATCH_TABLE();

OCOM_DISPATCH_TABLE(IHTMLAnchorElement)
OCOM_DISP_PROPGET(0, "href", get_href)
OCOM_END_DISPATCH_TABLE();

OCOM_DISPATCH_TABLE(IHTMLObjectElement)
OCOM_DISP_PROPGET(2100, "object", get_object)
OCOM_END_DISPATCH_TABLE();
