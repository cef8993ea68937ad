// What the Library's widget tests share: the offscreen application, an
// apartment, and the real Tagprobe, Tapline and Cutdesk modules registered
// in the test's private hive.
#pragma once

#include "support/com_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace library::test {

class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A tagged MP3 of about the given seconds at path; fails the test when ffmpeg does.
    std::filesystem::path MakeMp3(const std::filesystem::path& path, double seconds, int sampleRate = 44100);

    ocom::test::Apartment apartment;
    orvane::test::TempDir dir;
    std::filesystem::path root;  // "Sendungen über Nacht" below dir
};

}  // namespace library::test
