#include "support/loader_fixture.h"

#include "com/registration.h"
#include "com/runtime.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace forkline::test {

namespace fs = std::filesystem;

void LoaderTest::SetUp()
{
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // A sanitizer starts its helper thread with the first thread; let that
    // happen before a test counts threads.
    std::thread([] {}).join();
    sandbox_ = std::make_unique<orvane::test::TempDir>();
    copies_ = sandbox_->file("copies");
    scratch_ = sandbox_->file("scratch");
    fs::create_directory(copies_);
    fs::create_directory(scratch_);
    if (const char* tmpdir = std::getenv("TMPDIR")) {
        hadTmpdir_ = true;
        savedTmpdir_ = tmpdir;
    }
    setenv("TMPDIR", copies_.c_str(), 1);
    ASSERT_EQ(ocom::test::CallRegistrationEntry(FORKLINE_MODULE, false), S_OK);
    if (!engineModule_.empty())
        RegisterEngine(engineModule_);
}

void LoaderTest::TearDown()
{
    UnregisterEngine();
    if (hadTmpdir_)
        setenv("TMPDIR", savedTmpdir_.c_str(), 1);
    else
        unsetenv("TMPDIR");
    sandbox_.reset();
    CoUninitialize();
}

void LoaderTest::RegisterEngine(const std::string& modulePath)
{
    ASSERT_EQ(ocom::RegisterServerClass({.clsid = CLSID_XMp3StreamRipper, .threadingModel = "Apartment"}, modulePath),
              S_OK);
}

void LoaderTest::UnregisterEngine() { ocom::UnregisterServerClass({.clsid = CLSID_XMp3StreamRipper}); }

HRESULT LoaderTest::CreateLoader(IXMp3Forkline** loader)
{
    return CoCreateInstance(CLSID_XMp3Forkline, nullptr, CLSCTX_ALL, IID_IXMp3Forkline,
                            reinterpret_cast<void**>(loader));
}

std::vector<std::string> LoaderTest::EntriesInCopiesFolder() const
{
    std::vector<std::string> entries;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(copies_, error))
        entries.push_back(entry.path().string());
    return entries;
}

std::vector<std::string> LoaderTest::MappedCopies() const
{
    std::vector<std::string> mapped;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        size_t at = line.find(copies_);
        if (at != std::string::npos)
            mapped.push_back(line.substr(at));
    }
    return mapped;
}

void LoaderTest::ExpectNoCopyLeft() const
{
    EXPECT_EQ(EntriesInCopiesFolder(), std::vector<std::string>{});
    EXPECT_EQ(MappedCopies(), std::vector<std::string>{});
}

}  // namespace forkline::test
