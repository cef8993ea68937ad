// The station list over the real rippers manager, as the program has it:
// the modules registered in the test's private hive (Capturehub, Forkline,
// Tapline, and those a test adds, as Asfcatch and Pcmsink for the Windows
// Media road), the list made as the frame makes it over a recording host and
// observer, and Qt's loop, which brings the manager's events.
#pragma once

#include "radio_test_support.h"

#include "app/framework/message_pump.h"

#include "support/loader_fixture.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace radio::test {

// The files below folder, at any depth, sorted.
std::vector<std::string> FilesBelow(const std::string& folder);

class StationRoadFixture : public forkline::test::LoaderTest {
protected:
    // Registers the modules (and the module files of moreModules), makes the
    // manager and the list; recordings go to records_. Called by a test's
    // SetUp; beforeManager runs once the test's folders are there (to choose
    // the sound output).
    void SetUpList(const std::vector<std::string>& moreModules = {}, const std::function<void()>& beforeManager = {});
    // Stops what runs, waits for its end and lets the list and the manager go.
    void TearDown() override;

    // Runs Qt's loop until done holds or boundMs passed.
    bool Pump(const std::function<bool()>& done, int boundMs);
    void PumpFor(int ms);
    // Everything the list showed, one line each, for failure messages.
    std::string Log() const;

    std::unique_ptr<CMessagePump> pump_;
    CRecordingHost host_;
    CRecordingObserver observer_;
    std::unique_ptr<CLocationList> list_;
    std::string records_;
};

}  // namespace radio::test
