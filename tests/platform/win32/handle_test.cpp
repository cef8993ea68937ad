/*
 * Checks that CloseHandle refuses a null, an invalid and a made-up handle, reporting the same
 * error for each.
 */
#include "win32/types.h"

#include <gtest/gtest.h>

TEST(Handles, ClosingUnknownHandleFailsWithInvalidHandle)
{
    for (HANDLE bad : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x1234567)}) {
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(bad));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}
