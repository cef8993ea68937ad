// What the loader's tests share: an apartment, a private temp folder that
// the loaders copy into (TMPDIR), the loader and an engine module registered
// in the test's private hive, and looks at what a loader leaves behind.
#pragma once

#include "ForklineLib.h"

#include "com/ptr.h"

#include "support/com_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace forkline::test {

class LoaderTest : public ::testing::Test {
public:
    // The engine class in the hive, at modulePath.
    void RegisterEngine(const std::string& modulePath);
    void UnregisterEngine();

protected:
    // Registers the loader, and the engine at engineModule_ when set.
    void SetUp() override;
    void TearDown() override;

    // CoCreateInstance of the loader by CLSID.
    static HRESULT CreateLoader(IXMp3Forkline** loader);

    // The temp folder the loaders copy into, and every entry below it.
    const std::string& copiesFolder() const { return copies_; }
    // A folder for the test's own files, outside the copies folder.
    const std::string& scratchFolder() const { return scratch_; }
    std::vector<std::string> EntriesInCopiesFolder() const;
    // Files of the copies folder mapped into this process.
    std::vector<std::string> MappedCopies() const;
    // No copy is left loaded or on disk.
    void ExpectNoCopyLeft() const;

    std::string engineModule_;

private:
    std::unique_ptr<orvane::test::TempDir> sandbox_;
    std::string copies_;
    std::string scratch_;
    std::string savedTmpdir_;
    bool hadTmpdir_ = false;
};

using ocom::test::ThreadCount;

}  // namespace forkline::test
