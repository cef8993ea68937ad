/*
 * Sets up and tears down the ripper tests. The suite encodes one tagged WMA tone that its tests
 * share, while each test gets a newly created COM ripper with an event recorder and a free relay
 * port. SetUp registers both modules before it creates the ripper, and TearDown disconnects the
 * recorder before it shuts the ripper down. The pump helpers wait for events up to a time limit.
 */
#include "asfcatch_fixture.h"

#include "support/com_test_support.h"

#include "support/child_process.h"
#include "support/media_fixtures.h"

#include "com/runtime.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>

namespace asfcatch::test {

namespace fs = std::filesystem;

orvane::test::AsfFile* RipperTest::file_ = nullptr;
orvane::test::TempDir* RipperTest::fileDir_ = nullptr;
std::string RipperTest::path_;
bool RipperTest::ready_ = false;

bool PortOpen(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    ::close(fd);
    return open;
}

std::vector<std::string> FilesBelow(const std::string& folder)
{
    std::vector<std::string> files;
    // With an error code passed in, a missing folder gives an empty list instead of an exception.
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file())
            files.push_back(fs::relative(entry.path(), folder).string());
    }
    // Directory order is unspecified, so tests could not compare the list otherwise.
    std::sort(files.begin(), files.end());
    return files;
}

void RipperTest::SetUpTestSuite()
{
    file_ = new orvane::test::AsfFile();
    fileDir_ = new orvane::test::TempDir();
    path_ = fileDir_->file("tone.asf");
    // Stops at the first missing program, so no encode is tried without both tools.
    ready_ = orvane::test::haveProgram("ffmpeg") && orvane::test::haveProgram("ffprobe") &&
        owmf::test::MakeTaggedWma(path_, kStationSeconds, file_);
}

void RipperTest::TearDownTestSuite()
{
    delete file_;
    delete fileDir_;
    file_ = nullptr;
    fileDir_ = nullptr;
}

void RipperTest::SetUp()
{
    if (!ready_)
        GTEST_SKIP() << "ffmpeg or ffprobe missing or failed";
    ASSERT_EQ(ocom::test::CallRegistrationEntry(ASFCATCH_MODULE, false), S_OK);
    ASSERT_EQ(ocom::test::CallRegistrationEntry(PCMSINK_MODULE, false), S_OK);
    CreateRipper();
}

void RipperTest::TearDown()
{
    // TearDown also runs after a skipped or failed SetUp, when there may be no ripper.
    if (ripper)
        ReleaseRipper();
    // Restores the null output in case a test chose another one.
    setenv("ORVANE_AUDIO", "null", 1);
}

void RipperTest::CreateRipper()
{
    CLSID clsid{};
    ASSERT_EQ(ocom::CLSIDFromProgID(kMMSStreamRipperIndependentProgId, &clsid), S_OK);
    ASSERT_EQ(ripper.CoCreateInstance(clsid), S_OK);
    recorder = CEventRecorder::Create();
    ASSERT_EQ(recorder->Advise(ripper), S_OK);
    relayPort = orvane::test::freeLocalPort();
    ASSERT_EQ(ripper->put_RelayPort(relayPort), S_OK);
}

void RipperTest::ReleaseRipper()
{
    recorder->Unadvise();
    EXPECT_EQ(ripper->ShutDown(), S_OK);
    ripper.Release();
}

bool RipperTest::PumpUntil(const std::function<bool()>& done, unsigned boundMs)
{
    return capturehub::test::PumpUntil(done, boundMs);
}

bool RipperTest::PumpUntilEvent(DISPID dispid, size_t count, unsigned boundMs)
{
    // Several events may arrive in one pump, so the count may overshoot.
    return PumpUntil([&] { return recorder->Count(dispid) >= count; }, boundMs);
}

void RipperTest::PumpFor(unsigned ms)
{
    // The condition never holds, so the pump runs for the full time.
    PumpUntil([] { return false; }, ms);
}

}  // namespace asfcatch::test
