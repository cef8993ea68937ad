/*
 * Builds an analyzer session step by step and undoes it in the destructor, with attached and
 * advised recording which steps succeeded.
 */
#include "analyzer_session.h"

#include "support/com_test_support.h"

#include "com/runtime.h"

namespace orvane::test {

bool RegisterPagetools(const std::string& modulePath)
{
    // The static keeps the first call's result, so later calls ignore modulePath.
    static const bool registered = ocom::test::CallRegistrationEntry(modulePath, false) == S_OK;
    return registered;
}

AnalyzerSession::AnalyzerSession(SHORT analyzeType)
{
    if (FAILED(parser.CoCreateInstance(CLSID_HtmlParser, nullptr, CLSCTX_INPROC_SERVER)))
        return;
    parser->put_AnalyzeType(analyzeType);
    browser = CFakeBrowser::Make();
    attached = parser->Attach(static_cast<IWebBrowser2*>(browser.p));
    advised = events.Advise(parser);
}

AnalyzerSession::~AnalyzerSession()
{
    if (parser && advised == S_OK)
        events.Unadvise(parser);
    // Closing makes the browser release its client site, which breaks the reference cycle.
    if (browser)
        browser->Close(0);
    parser.Release();
    browser.Release();
}

}  // namespace orvane::test
