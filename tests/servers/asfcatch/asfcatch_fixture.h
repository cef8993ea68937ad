// The Windows Media ripper as a client gets it: Asfcatch and Pcmsink
// registered in the test's private hive, the ripper made by ProgID with a
// recorder on its events, and a live MMS-over-HTTP station made from an
// ffmpeg WMA file (a 440 Hz tone titled "News: 24/7").
#pragma once

#include "capturehub_test_support.h"
#include "support/com_test_support.h"
#include "wmf_test_support.h"

#include "AsfcatchLib.h"

#include "support/mmsh_test_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace asfcatch::test {

using capturehub::test::CEventRecorder;
using capturehub::test::IndexOf;
using capturehub::test::LParamOf;
using capturehub::test::RipperEvent;
using capturehub::test::TextArg;
using ocom::test::ThreadCount;

inline constexpr unsigned kEventWaitMs = 20000;
inline constexpr double kStationSeconds = 4;

// Whether something listens on 127.0.0.1:port.
bool PortOpen(int port);
// The files below folder, relative to it, sorted.
std::vector<std::string> FilesBelow(const std::string& folder);

class RipperTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A new ripper by ProgID, with the recorder advised and the relay on a
    // free port.
    void CreateRipper();
    // Unadvises, shuts down and lets the ripper go.
    void ReleaseRipper();

    bool PumpUntil(const std::function<bool()>& done, unsigned boundMs = kEventWaitMs);
    bool PumpUntilEvent(DISPID dispid, size_t count = 1, unsigned boundMs = kEventWaitMs);
    void PumpFor(unsigned ms);
    std::string Described() const { return capturehub::test::Described(*recorder); }
    LONG LongProperty(HRESULT (IXStreamRipper::*get)(LONG*)) { return capturehub::test::LongProperty(ripper, get); }
    std::string TextProperty(HRESULT (IXStreamRipper::*get)(BSTR*))
    {
        return capturehub::test::TextProperty(ripper, get);
    }

    static const orvane::test::AsfFile& File() { return *file_; }
    static const std::string& FilePath() { return path_; }
    std::string Scratch(const std::string& name) const { return dir.file(name); }

    ocom::test::Apartment apartment;
    orvane::test::TempDir dir;
    CComPtr<IXStreamRipper> ripper;
    CComPtr<CEventRecorder> recorder;
    LONG relayPort = 0;

private:
    static orvane::test::AsfFile* file_;
    static orvane::test::TempDir* fileDir_;
    static std::string path_;
    static bool ready_;
};

}  // namespace asfcatch::test
