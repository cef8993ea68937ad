/*
 * Brings up the station list over a live rippers manager and takes both down again. SetUpList
 * registers the modules before it creates the manager, fills host_ with that manager and the
 * options, and only then makes the list on that host. TearDown lets them go in the opposite order.
 * Waits turn Qt's loop instead of blocking it.
 */
#include "station_road_fixture.h"

#include "app/app_messages.h"
#include "app/framework/cmd_target.h"
#include "app/resource.h"

#include "capturehub_test_support.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace radio::test {

namespace {

constexpr int kEndWaitMs = 30000;

}  // namespace

std::vector<std::string> FilesBelow(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file())
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

void StationRoadFixture::SetUpList(const std::vector<std::string>& moreModules,
                                   const std::function<void()>& beforeManager)
{
    LoaderTest::SetUp();
    // The modules register themselves, as an install does.
    ASSERT_EQ(capturehub::test::RegisterModule(TAPLINE_MODULE), S_OK);
    for (const std::string& module : moreModules)
        ASSERT_EQ(capturehub::test::RegisterModule(module), S_OK) << module;
    ASSERT_EQ(capturehub::test::RegisterCapturehub(), S_OK);
    orvane::test::qtTestApp();
    pump_ = std::make_unique<CMessagePump>();
    records_ = scratchFolder() + "/records";
    std::filesystem::create_directories(records_);
    if (beforeManager)
        beforeManager();

    CComPtr<IRippersManager> manager;
    ASSERT_EQ(capturehub::test::CreateRippersManager(&manager), S_OK);
    host_.manager = manager.p;
    host_.options.m_strWorkFolder = records_;
    host_.options.m_nStreamingBufferSize = 16384;
    // Removed before the list is made, so stations left by an earlier list cannot turn up in this
    // one.
    std::remove(CLocationList::GetStationFilePath().c_str());
    list_ = std::make_unique<CLocationList>(nullptr, &host_);
    host_.list = list_.get();
    SendInitialUpdate(list_.get());
    list_->AddObserver(&observer_);
    ASSERT_TRUE(list_->IsConnectedToManager());
}

void StationRoadFixture::TearDown()
{
    // The list is still null when an assertion ended SetUpList early.
    if (list_) {
        list_->OnCmdMsg(ID_STOP, CN_COMMAND, nullptr, nullptr);
        // The loop has to turn for the stop to finish; after kEndWaitMs the teardown goes on
        // regardless.
        Pump([&] { return list_->GetStoppingItem() == -1; }, kEndWaitMs);
    }
    list_.reset();
    if (host_.manager)
        host_.manager->ShutDown();
    host_.manager.Release();
    pump_.reset();
    // LoaderTest::SetUp runs inside SetUpList, which a skipped test may not have reached.
    if (!IsSkipped())
        LoaderTest::TearDown();
}

bool StationRoadFixture::Pump(const std::function<bool()>& done, int boundMs)
{
    return orvane::test::qtRunUntil(done, boundMs);
}

void StationRoadFixture::PumpFor(int ms)
{
    // The condition never holds, so the loop runs for the whole time.
    Pump([] { return false; }, ms);
}

std::string StationRoadFixture::Log() const
{
    std::string text;
    for (const ShownText& shown : host_.shown)
        if (shown.where != "position")
            text += shown.where + ": " + shown.text + "\n";
    return text;
}

}  // namespace radio::test
