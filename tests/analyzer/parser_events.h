// Listeners of a page analyzer for tests and benchmarks: its own events
// (NavigateComplete with a copy of what each collection held at that
// moment, and Download) and, through it, the browser's events.
#pragma once

#include "PagetoolsLib.h"

#include "browser/web_browser.h"

#include "com/dispevent.h"
#include "com/ptr.h"

#include <ostream>
#include <string>
#include <vector>

namespace orvane::test {

struct FoundObject {
    std::string name;
    std::string url;
    LONG type = -1;
    std::string mark;
    bool operator==(const FoundObject&) const = default;
};
std::ostream& operator<<(std::ostream& out, const FoundObject& object);

// The objects of a collection, read through IWHObjects.
std::vector<FoundObject> ReadObjects(IWHObjects* objects);

class ParserEvents {
public:
    struct Completed {
        std::string url;
        CComPtr<IWHObjects> objects;  // the collection itself
        std::vector<FoundObject> found;  // what it held then
    };

    OCOM_SINK_TABLE(ParserEvents)
    OCOM_DISP_METHOD(HtmlParserEventDispid::NavigateComplete, "NavigateComplete", NavigateComplete)
    OCOM_DISP_METHOD(HtmlParserEventDispid::Download, "Download", Download)
    OCOM_END_DISPATCH_TABLE();

    HRESULT Advise(IUnknown* parser) { return m_sink.Advise(parser); }
    HRESULT Unadvise(IUnknown* parser) { return m_sink.Unadvise(parser); }

    HRESULT NavigateComplete(BSTR strURL, IDispatch* Objects);
    HRESULT Download(BSTR strURL);

    std::vector<Completed> completed;
    std::vector<std::string> downloads;

private:
    CDispEventSink<ParserEvents, &DIID__IHtmlParserEvents> m_sink{this};
};

// The browser's title and document events, heard through the analyzer.
class BrowserEvents {
public:
    OCOM_SINK_TABLE(BrowserEvents)
    OCOM_DISP_METHOD(DISPID_TITLECHANGE, "TitleChange", TitleChange)
    OCOM_END_DISPATCH_TABLE();

    HRESULT Advise(IUnknown* source) { return m_sink.Advise(source); }
    HRESULT Unadvise(IUnknown* source) { return m_sink.Unadvise(source); }

    HRESULT TitleChange(BSTR Text);

    std::vector<std::string> titles;

private:
    CDispEventSink<BrowserEvents, &DIID_DWebBrowserEvents2> m_sink{this};
};

}  // namespace orvane::test
