/*
 * Pins the built-in version string; raising the version means changing this too.
 */
#include <gtest/gtest.h>

#include "platform/version.hpp"

TEST(Build, VersionIsTheProductVersion) { EXPECT_STREQ(havenor::platform::build_version, "0.2.9"); }
