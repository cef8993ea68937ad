// One page analyzer made through COM activation from the Pagetools module
// (registered in the run's private hive), attached to a fake browser, with
// a listener on its events. Needs an initialised apartment; tears all of it
// down, cycle between browser and analyzer included, when it goes.
#pragma once

#include "fake_browser.h"
#include "parser_events.h"

#include "PagetoolsLib.h"

#include "com/ptr.h"

#include <string>

namespace orvane::test {

// Registers the module once per run; false when that fails.
bool RegisterPagetools(const std::string& modulePath);

class AnalyzerSession {
public:
    explicit AnalyzerSession(SHORT analyzeType = 1);
    ~AnalyzerSession();
    AnalyzerSession(const AnalyzerSession&) = delete;
    AnalyzerSession& operator=(const AnalyzerSession&) = delete;

    bool ok() const { return parser && browser && attached == S_OK && advised == S_OK; }

    CComPtr<IHtmlParser> parser;
    CComPtr<CFakeBrowser> browser;
    ParserEvents events;
    HRESULT attached = E_FAIL;
    HRESULT advised = E_FAIL;
};

}  // namespace orvane::test
