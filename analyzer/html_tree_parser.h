// The page analyzers: each walks the elements of one tag name of a page's
// document and turns those that qualify into found objects. CHrefParser
// finds anchors with an address (links), CWMParser OBJECT elements whose
// control has a FileName (Windows Media), CObjectParser OBJECT elements
// whose control has a movie (Flash). The analyzer object owns them and runs
// them over every completed document, on its own thread.
#pragma once

#include "analyzer/wh_objects.h"

#include "browser/html_dom.h"

#include "com/ptr.h"
#include "com/variant.h"

#include <cstdio>
#include <string>

template <class Owner>
class CHtmlTreeParser {
public:
    explicit CHtmlTreeParser(Owner* owner) : m_owner(owner) {}
    virtual ~CHtmlTreeParser() = default;
    CHtmlTreeParser(const CHtmlTreeParser&) = delete;
    CHtmlTreeParser& operator=(const CHtmlTreeParser&) = delete;

    // Adds what it finds among all (every element of a document) to objects.
    virtual HRESULT Analyze(IHTMLElementCollection* all, CWHObjects* objects) = 0;

    int NameCounter() const { return m_nameCounter; }

protected:
    // The walk all analyzers share: every element of tagName in document
    // order gets the next mark "orvane<counter>", whether it qualifies or
    // not, and goes to step as Element (null when it does not answer it).
    // Step results are ignored.
    template <class Element, class Step>
    HRESULT Walk(IHTMLElementCollection* all, CWHObjects* objects, const char* tagName, Step step)
    {
        CComVariant name(tagName);
        CComPtr<IDispatch> tagged;
        all->tags(name, &tagged);
        CComQIPtr<IHTMLElementCollection> elements(tagged.p);
        if (!elements)
            return E_FAIL;
        LONG length = 0;
        HRESULT hr = elements->get_length(&length);
        if (FAILED(hr))
            return hr;
        for (LONG i = 0; i < length; ++i) {
            CComVariant index(i);
            CComVariant zero(LONG{0});
            CComPtr<IDispatch> element;
            hr = elements->item(index, zero, &element);
            if (FAILED(hr))
                return hr;
            char mark[32];
            std::snprintf(mark, sizeof mark, "orvane%d", m_nameCounter++);
            CComQIPtr<Element> typed(element.p);
            step(typed.p, CComBSTR(mark), objects);
        }
        return S_OK;
    }

    Owner* m_owner;  // not counted: the owner owns the analyzer

private:
    int m_nameCounter = 0;
};

class CHtmlParser;
using CPageAnalyzer = CHtmlTreeParser<CHtmlParser>;

class CHrefParser : public CPageAnalyzer {
public:
    using CPageAnalyzer::CPageAnalyzer;
    HRESULT Analyze(IHTMLElementCollection* all, CWHObjects* objects) override;
    // An anchor with an address becomes a link named by its text.
    static HRESULT AddAnchor(IHTMLAnchorElement* anchor, BSTR markName, CWHObjects* objects);
};

class CWMParser : public CPageAnalyzer {
public:
    using CPageAnalyzer::CPageAnalyzer;
    HRESULT Analyze(IHTMLElementCollection* all, CWHObjects* objects) override;
    static HRESULT AddMediaObject(IHTMLObjectElement* element, BSTR markName, CWHObjects* objects);
};

class CObjectParser : public CPageAnalyzer {
public:
    using CPageAnalyzer::CPageAnalyzer;
    HRESULT Analyze(IHTMLElementCollection* all, CWHObjects* objects) override;
    static HRESULT AddFlashObject(IHTMLObjectElement* element, BSTR markName, CWHObjects* objects);
};
