// What the shell's tests share: the rippers manager registered in the test's
// private hive over ripper doubles (the real Capturehub module, test doubles
// of the MP3 and Windows Media rippers), so the application starts as it
// does when installed.
#pragma once

#include "capturehub_test_support.h"

#include <gtest/gtest.h>

// Registers Capturehub and both ripper doubles; a failure fails the test.
inline void RegisterShellServers()
{
    ASSERT_EQ(capturehub::test::RegisterCapturehub(), S_OK);
    ASSERT_EQ(capturehub::test::RegisterRipperDoubles(true, true), S_OK);
}
