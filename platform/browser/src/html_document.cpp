/*
 * Parses a page once and serves it through read-only COM objects. CreateHTMLDocument trims the
 * input, lets libxml2 build the tree, lists the elements in document order and settles the base
 * address. The document, its collections and their elements all share one ParsedPage, so the tree
 * lives until the last of them is released and the bare node pointers they hold stay valid.
 * Collections filter that list and do not walk the tree again.
 */
#include "browser/html_document.h"

#include "embedded_control.h"
#include "html_text.h"
#include "markup_limits.h"
#include "url_resolve.h"

#include "com/bstr.h"
#include "com/object.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/tree.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace browser {

namespace {

// A parsed page, shared by its document object and every collection and
// element taken from it.
struct ParsedPage {
    ParsedPage() = default;
    // The destructor frees doc, so a copy would free the same tree twice.
    ParsedPage(const ParsedPage&) = delete;
    ParsedPage& operator=(const ParsedPage&) = delete;
    ~ParsedPage()
    {
        if (doc)
            xmlFreeDoc(doc);
    }

    xmlDocPtr doc = nullptr;
    std::string url;
    std::string base;
    // These point into doc and are not owned separately; they are valid only as long as this page.
    std::vector<xmlNode*> elements;  // document order
};
using PageRef = std::shared_ptr<const ParsedPage>;

// Cuts at limit bytes without splitting a UTF-8 character. While the first byte to be dropped is a
// continuation byte (10xxxxxx), the cut moves back. With limit 4, "abcé" has five bytes and
// html[4] is the second byte of é, so the cut moves to 3 and "abc" remains.
std::string_view cutAtCharacter(std::string_view html, size_t limit)
{
    if (html.size() <= limit)
        return html;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(html[end]) & 0xC0) == 0x80)
        --end;
    return html.substr(0, end);
}

// A walk in document order that uses the parent links in place of recursion. Each element is
// listed before its children, and nodes of other types are passed over without looking inside
// them.
std::vector<xmlNode*> elementsInOrder(xmlDocPtr doc)
{
    std::vector<xmlNode*> elements;
    // libxml2 gives xmlDoc the same leading fields as xmlNode, so the document can stand as the
    // parent at which the climb ends.
    xmlNode* const top = reinterpret_cast<xmlNode*>(doc);
    xmlNode* node = doc ? doc->children : nullptr;
    while (node) {
        if (node->type == XML_ELEMENT_NODE) {
            elements.push_back(node);
            if (node->children) {
                node = node->children;
                continue;
            }
        }
        // Climbs to the nearest ancestor that has a next sibling; arriving at the document means
        // that everything has been visited.
        while (node && node != top && !node->next)
            node = node->parent;
        node = (node && node != top) ? node->next : nullptr;
    }
    return elements;
}

// The first BASE element with an href sets the base of the page.
std::string baseOf(const std::vector<xmlNode*>& elements, const std::string& url)
{
    for (xmlNode* element : elements) {
        // The href may be relative itself, so it is resolved against the page's own address first.
        if (ElementName(element) == "base" && HasAttribute(element, "href"))
            return ResolveUrl(url, AttributeOf(element, "href"));
    }
    return url;
}

HRESULT putText(const std::string& text, BSTR* target)
{
    *target = ocom::ToBSTR(text);
    return *target ? S_OK : E_OUTOFMEMORY;
}

// One class stands for elements of every tag. It holds a node and the page that keeps the node
// alive, and computes each property from the tree when asked.
class CHTMLElement : public CComObjectRootEx<CComSingleThreadModel>,
                     public IDispatchImpl<CHTMLElement, IHTMLElement>,
                     public IDispatchImpl<CHTMLElement, IHTMLAnchorElement>,
                     public IDispatchImpl<CHTMLElement, IHTMLObjectElement> {
public:
    // Three bases derive from IDispatch, so the map has to name the branch that answers for it.
    // The anchor and object interfaces go through functions that check the tag: QueryInterface for
    // IHTMLAnchorElement succeeds on an A element and gives E_NOINTERFACE on a DIV.
    BEGIN_COM_MAP(CHTMLElement)
    COM_INTERFACE_ENTRY(IHTMLElement)
    COM_INTERFACE_ENTRY2(IDispatch, IHTMLElement)
    COM_INTERFACE_ENTRY_FUNC(&IID_IHTMLAnchorElement, QueryAnchor)
    COM_INTERFACE_ENTRY_FUNC(&IID_IHTMLObjectElement, QueryObject)
    END_COM_MAP()

    void Init(PageRef page, xmlNode* node)
    {
        // Must run before any property is read, since the getters use both members unchecked. The
        // node has to belong to this page.
        m_page = std::move(page);
        m_node = node;
    }

    STDMETHOD(get_tagName)(BSTR* p) override
    {
        if (!p)
            return E_POINTER;
        std::string name(ElementName(m_node));
        for (char& c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return putText(name, p);
    }
    STDMETHOD(get_innerText)(BSTR* p) override
    {
        if (!p)
            return E_POINTER;
        std::string text = InnerText(m_node);
        // An element without text answers S_OK with a null BSTR, which by COM convention means an
        // empty string.
        if (text.empty()) {
            *p = nullptr;
            return S_OK;
        }
        return putText(text, p);
    }
    STDMETHOD(get_href)(BSTR* p) override
    {
        if (!p)
            return E_POINTER;
        // A missing href gives empty text, while an href that is present but empty still goes
        // through ResolveUrl.
        if (!HasAttribute(m_node, "href"))
            return putText({}, p);
        return putText(ResolveUrl(m_page->base, AttributeOf(m_node, "href")), p);
    }
    STDMETHOD(get_object)(IDispatch** p) override
    {
        if (!p)
            return E_POINTER;
        return CreateEmbeddedControl(m_node, m_page->base, p);
    }

private:
    static HRESULT QueryAnchor(CHTMLElement* self, REFIID, void** object)
    {
        return self->answerAs<IHTMLAnchorElement>("a", object);
    }
    static HRESULT QueryObject(CHTMLElement* self, REFIID, void** object)
    {
        return self->answerAs<IHTMLObjectElement>("object", object);
    }
    template <class Interface>
    HRESULT answerAs(std::string_view tag, void** object)
    {
        *object = nullptr;
        if (!HasName(m_node, tag))
            return E_NOINTERFACE;
        // Each interface base has its own address inside the object, so the cast must come before
        // the pointer is stored as void*; storing this directly would hand out the wrong vtable.
        auto* answered = static_cast<Interface*>(this);
        answered->AddRef();
        *object = answered;
        return S_OK;
    }

    PageRef m_page;
    xmlNode* m_node = nullptr;
};

class CHTMLElementCollection : public CComObjectRootEx<CComSingleThreadModel>,
                               public IDispatchImpl<CHTMLElementCollection, IHTMLElementCollection> {
public:
    BEGIN_COM_MAP(CHTMLElementCollection)
    COM_INTERFACE_ENTRY(IHTMLElementCollection)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    static HRESULT Make(PageRef page, std::vector<xmlNode*> elements, IHTMLElementCollection** collection)
    {
        CComObject<CHTMLElementCollection>* created = nullptr;
        HRESULT hr = CComObject<CHTMLElementCollection>::CreateInstance(&created);
        if (FAILED(hr))
            return hr;
        // The page is kept along with the list because the node pointers dangle once its tree is
        // freed.
        created->m_page = std::move(page);
        created->m_elements = std::move(elements);
        created->AddRef();
        *collection = created;
        return S_OK;
    }

    STDMETHOD(get_length)(LONG* p) override
    {
        if (!p)
            return E_POINTER;
        *p = static_cast<LONG>(m_elements.size());
        return S_OK;
    }
    STDMETHOD(item)(VARIANT name, VARIANT, IDispatch** pdisp) override
    {
        if (!pdisp)
            return E_POINTER;
        *pdisp = nullptr;
        CComVariant position;
        // Text is refused before the conversion, which would otherwise turn "3" into 3. Other
        // types that convert to a 32-bit integer are accepted.
        if (name.vt == VT_BSTR || FAILED(VariantChangeType(&position, &name, 0, VT_I4)))
            return E_INVALIDARG;
        // A position outside the list is no error: the caller gets S_OK and a null pointer.
        if (position.lVal < 0 || static_cast<size_t>(position.lVal) >= m_elements.size())
            return S_OK;
        // Each call makes a new object, so two requests for the same position give different
        // pointers to the same node; pointer identity does not tell elements apart.
        CComObject<CHTMLElement>* element = nullptr;
        HRESULT hr = CComObject<CHTMLElement>::CreateInstance(&element);
        if (FAILED(hr))
            return hr;
        element->Init(m_page, m_elements[static_cast<size_t>(position.lVal)]);
        *pdisp = static_cast<IHTMLElement*>(element);
        (*pdisp)->AddRef();
        return S_OK;
    }
    STDMETHOD(tags)(VARIANT tagName, IDispatch** pdisp) override
    {
        if (!pdisp)
            return E_POINTER;
        *pdisp = nullptr;
        CComVariant text;
        if (FAILED(VariantChangeType(&text, &tagName, 0, VT_BSTR)))
            return E_INVALIDARG;
        std::string wanted = ocom::FromBSTR(text.bstrVal);
        std::vector<xmlNode*> matching;
        // Searches this collection, not the whole page, so tags on a filtered collection narrows
        // it further. No match gives an empty collection, not null.
        for (xmlNode* element : m_elements) {
            if (HasName(element, wanted))
                matching.push_back(element);
        }
        IHTMLElementCollection* collection = nullptr;
        HRESULT hr = Make(m_page, std::move(matching), &collection);
        *pdisp = collection;
        return hr;
    }

private:
    PageRef m_page;
    std::vector<xmlNode*> m_elements;
};

class CHTMLDocument : public CComObjectRootEx<CComSingleThreadModel>,
                      public IDispatchImpl<CHTMLDocument, IHTMLDocument2> {
public:
    BEGIN_COM_MAP(CHTMLDocument)
    COM_INTERFACE_ENTRY(IHTMLDocument2)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    void Init(PageRef page) { m_page = std::move(page); }

    STDMETHOD(get_all)(IHTMLElementCollection** p) override
    {
        if (!p)
            return E_POINTER;
        *p = nullptr;
        // Make takes the vector by value, so the pointers are copied and the page's own list stays
        // whole for later calls.
        return CHTMLElementCollection::Make(m_page, m_page->elements, p);
    }
    STDMETHOD(get_URL)(BSTR* p) override
    {
        if (!p)
            return E_POINTER;
        return putText(m_page->url, p);
    }

private:
    PageRef m_page;
};

}  // namespace

HRESULT CreateHTMLDocument(std::string_view html, std::string_view url, std::string_view baseUrl,
                           IHTMLDocument2** document)
{
    if (!document)
        return E_POINTER;
    *document = nullptr;

    auto page = std::make_shared<ParsedPage>();
    page->url = std::string(url);
    html = cutAtCharacter(html, kMaxDocumentBytes);
    // limited must outlive the parse below, because html becomes a view into it when something was
    // cut.
    std::optional<std::string> limited = LimitAttributes(html, kMaxAttributesPerElement);
    if (limited)
        html = *limited;
    // The text is UTF-8 whatever a meta tag in it says; very deep pages are
    // kept whole (the walks over them do not recurse).
    const int options =
        HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | XML_PARSE_HUGE;
    // Empty input skips the parser. Like input from which no tree could be made, it gets an empty
    // document, so the caller sees a page without elements and not an error.
    if (!html.empty())
        page->doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), page->url.c_str(), "UTF-8", options);
    if (!page->doc)
        page->doc = htmlNewDocNoDtD(nullptr, nullptr);
    if (!page->doc)
        return E_OUTOFMEMORY;
    page->elements = elementsInOrder(page->doc);
    // Needs the element list built just before. A baseUrl from the caller overrides a BASE element
    // in the page.
    page->base = baseUrl.empty() ? baseOf(page->elements, page->url) : std::string(baseUrl);

    CComObject<CHTMLDocument>* created = nullptr;
    HRESULT hr = CComObject<CHTMLDocument>::CreateInstance(&created);
    if (FAILED(hr))
        return hr;
    // The page is set before the object is handed out, since get_all and get_URL use it unchecked.
    created->Init(std::move(page));
    created->AddRef();
    *document = created;
    return S_OK;
}

}  // namespace browser
