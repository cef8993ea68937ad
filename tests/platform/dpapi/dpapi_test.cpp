/*
 * Exercises CryptProtectData and CryptUnprotectData through two helpers that copy each result into
 * a C++ container and free the returned buffer. The fixture points XDG_CONFIG_HOME at a temporary
 * folder, where the key file is expected under orvane/protect.key. The tests cover round trips,
 * the key file's mode, and the cases in which opening must fail.
 */
#include "dpapi/dpapi.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// The blob borrows the string's storage, so the string must outlive it and must not change size
// meanwhile.
DATA_BLOB blobOf(std::string& text)
{
    return DATA_BLOB{static_cast<DWORD>(text.size()), reinterpret_cast<BYTE*>(text.data())};
}

std::vector<BYTE> protect(std::string plain, DATA_BLOB* entropy = nullptr)
{
    DATA_BLOB in = blobOf(plain), out{};
    EXPECT_TRUE(CryptProtectData(&in, nullptr, entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
    std::vector<BYTE> sealed(out.pbData, out.pbData + out.cbData);
    CryptMemFree(out.pbData);
    return sealed;
}

// On failure plain is left untouched and GetLastError still holds the reason for the caller to
// check.
bool unprotect(std::vector<BYTE> sealed, std::string& plain, DATA_BLOB* entropy = nullptr)
{
    DATA_BLOB in{static_cast<DWORD>(sealed.size()), sealed.data()}, out{};
    if (!CryptUnprotectData(&in, nullptr, entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    plain.assign(reinterpret_cast<char*>(out.pbData), out.cbData);
    CryptMemFree(out.pbData);
    return true;
}

// Each test gets its own config folder, hence its own key.
class DataProtection : public ::testing::Test {
protected:
    void SetUp() override { setenv("XDG_CONFIG_HOME", folder_.path().c_str(), 1); }
    orvane::test::TempDir folder_;
};

TEST_F(DataProtection, RoundTripsWithAndWithoutEntropyAndHidesThePlainText)
{
    for (const std::string& plain : {std::string(), std::string("s3cret password"), std::string(5000, 'x')}) {
        std::vector<BYTE> sealed = protect(plain);
        std::string back;
        ASSERT_TRUE(unprotect(sealed, back));
        EXPECT_EQ(back, plain);
        // An empty text is found at position 0 of any string, so the search would prove nothing
        // for it.
        if (!plain.empty()) {
            EXPECT_EQ(std::string(sealed.begin(), sealed.end()).find(plain), std::string::npos);
        }
    }
    std::string salt = "salt";
    DATA_BLOB entropy = blobOf(salt);
    std::vector<BYTE> sealed = protect("with entropy", &entropy);
    std::string back;
    // Data sealed with entropy must not open without it; the same bytes then open once it is
    // supplied.
    EXPECT_FALSE(unprotect(sealed, back));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    ASSERT_TRUE(unprotect(sealed, back, &entropy));
    EXPECT_EQ(back, "with entropy");
}

TEST_F(DataProtection, KeyFileIsPrivateAndSealingIsRandomised)
{
    EXPECT_NE(protect("same"), protect("same"));
    struct stat info {};
    ASSERT_EQ(stat(folder_.file("orvane/protect.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DataProtection, RefusesAlteredDataAndAnotherUsersKey)
{
    std::vector<BYTE> sealed = protect("password");
    std::string back;
    std::vector<BYTE> altered = sealed;
    // One flipped bit in the middle is enough to make opening fail, and so is cutting the data to
    // its first 10 bytes.
    altered[altered.size() / 2] ^= 1;
    EXPECT_FALSE(unprotect(altered, back));
    EXPECT_FALSE(unprotect(std::vector<BYTE>(sealed.begin(), sealed.begin() + 10), back));

    // Another key (another user or machine) cannot open it.
    orvane::test::TempDir other;
    setenv("XDG_CONFIG_HOME", other.path().c_str(), 1);
    EXPECT_FALSE(unprotect(sealed, back));

    // A key file others can read is not trusted.
    setenv("XDG_CONFIG_HOME", folder_.path().c_str(), 1);
    // The folder is the first one again and the sealed bytes are unaltered, so only the file's
    // mode can cause this refusal. The error code tells it apart from damaged data, which gives
    // ERROR_INVALID_DATA.
    chmod(folder_.file("orvane/protect.key").c_str(), 0644);
    EXPECT_FALSE(unprotect(sealed, back));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
