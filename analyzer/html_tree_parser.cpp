/*
 * Picks links and embedded media out of a page's element collection and stores them as found
 * objects. Each Analyze passes a tag name and a static step to the shared Walk, which calls the
 * step once per element with a fresh mark. The anchor step reads text and address from the element
 * itself, while both OBJECT steps ask the embedded control for a property that identifies its
 * kind. All steps end in addObject, which drops repeated URLs through the collection's Add.
 */
#include "analyzer/html_tree_parser.h"

#include <string_view>

namespace {

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f'; }

// Returns a view into the caller's text, not a copy, so that text must outlive the result. For
// example, " /a b\n" becomes "/a b": blanks inside stay, and text of blanks only becomes empty.
std::u16string_view trimmed(std::u16string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

HRESULT addObject(BSTR name, std::u16string_view url, LONG type, BSTR markName, CWHObjects* objects)
{
    CComPtr<CWHObject> object;
    HRESULT hr = CWHObject::Make(object);
    if (FAILED(hr))
        return hr;
    CComBSTR address;
    address.Attach(SysAllocStringLen(url.data(), static_cast<UINT>(url.size())));
    if (address.IsNull())
        return E_OUTOFMEMORY;
    // All fields are set before Add, because the collection reads the URL at that moment for its
    // duplicate test.
    if (FAILED(hr = object->SetName(name)) || FAILED(hr = object->SetURL(address)) ||
        FAILED(hr = object->SetType(type)) || FAILED(hr = object->SetMarkName(markName)))
        return hr;
    // The collection takes its own reference; a duplicate goes with ours.
    return objects->Add(object);
}

// The named property of an OBJECT element's control, as text (empty when
// it is not a string); fails when the control has no such property.
HRESULT controlProperty(IHTMLObjectElement* element, const char* property, std::u16string* value)
{
    CComPtr<IDispatch> control;
    HRESULT hr = element->get_object(&control);
    if (FAILED(hr))
        return hr;
    if (!control)
        return E_FAIL;
    CComBSTR name(property);
    LPOLESTR names[] = {name.m_str};
    DISPID dispid = DISPID_UNKNOWN;
    // The control is asked by name at run time, so no type library is needed. An unknown name
    // fails here, which is how a control of another kind is sorted out.
    hr = control->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
    if (FAILED(hr))
        return hr;
    DISPPARAMS noArguments{nullptr, nullptr, 0, 0};
    CComVariant result;
    hr = control->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &noArguments, &result, nullptr,
                         nullptr);
    if (FAILED(hr))
        return hr;
    value->assign(result.vt == VT_BSTR ? ocom::BstrView(result.bstrVal) : std::u16string_view());
    return S_OK;
}

HRESULT addEmbedded(IHTMLObjectElement* element, const char* property, const char* objectName, BSTR markName,
                    CWHObjects* objects)
{
    // The element is null when Walk met an OBJECT that does not answer the expected interface.
    if (!element || !objects)
        return E_FAIL;
    std::u16string url;
    HRESULT hr = controlProperty(element, property, &url);
    if (FAILED(hr))
        return hr;  // not a control of this kind
    // The temporary name lives until the call returns, which is long enough because SetName copies
    // it.
    return addObject(CComBSTR(objectName), url, WHOBJECT_EMBEDDED, markName, objects);
}

}  // namespace

HRESULT CHrefParser::Analyze(IHTMLElementCollection* all, CWHObjects* objects)
{
    return Walk<IHTMLAnchorElement>(all, objects, "A", &CHrefParser::AddAnchor);
}

HRESULT CHrefParser::AddAnchor(IHTMLAnchorElement* anchor, BSTR markName, CWHObjects* objects)
{
    if (!anchor || !objects)
        return E_FAIL;
    CComBSTR text;
    if (CComQIPtr<IHTMLElement> element(anchor); element) {
        HRESULT hr = element->get_innerText(&text);
        if (FAILED(hr))
            return hr;
    }
    CComBSTR href;
    HRESULT hr = anchor->get_href(&href);
    if (FAILED(hr))
        return hr;
    // An anchor without an address, such as a mere jump target, is no link. S_FALSE only says it
    // was skipped; its mark number is used up all the same.
    if (href.Length() == 0)
        return S_FALSE;
    return addObject(text, trimmed(ocom::BstrView(href)), WHOBJECT_LINK, markName, objects);
}

HRESULT CWMParser::Analyze(IHTMLElementCollection* all, CWHObjects* objects)
{
    return Walk<IHTMLObjectElement>(all, objects, "OBJECT", &CWMParser::AddMediaObject);
}

// A control without a FileName property makes this fail, and Walk simply goes on to the next
// element.
HRESULT CWMParser::AddMediaObject(IHTMLObjectElement* element, BSTR markName, CWHObjects* objects)
{
    return addEmbedded(element, "FileName", "WMObject", markName, objects);
}

HRESULT CObjectParser::Analyze(IHTMLElementCollection* all, CWHObjects* objects)
{
    return Walk<IHTMLObjectElement>(all, objects, "OBJECT", &CObjectParser::AddFlashObject);
}

HRESULT CObjectParser::AddFlashObject(IHTMLObjectElement* element, BSTR markName, CWHObjects* objects)
{
    return addEmbedded(element, "movie", "FlashObject", markName, objects);
}
