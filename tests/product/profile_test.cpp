// The product build's configuration, linked as the product links it: its waits are exactly the documented numbers.
#include <gtest/gtest.h>

#include "config/profile.hpp"

namespace havenor {
namespace {

using namespace std::chrono_literals;

void expect_product_numbers(const Timings& timings) {
  EXPECT_EQ(timings.readiness_interval, 250ms);
  EXPECT_EQ(timings.readiness_limit, 1800s);
  EXPECT_EQ(timings.stop_poll, 100ms);
  EXPECT_EQ(timings.stop_grace, 8s);
  EXPECT_EQ(timings.gate_probes, 180);
  EXPECT_EQ(timings.gate_pause, 1s);
}

TEST(ProductProfile, TheDefaultWaitsAreTheProductNumbers) { expect_product_numbers(Timings{}); }

TEST(ProductProfile, TheProductWaitsExactlyTheProductNumbers) { expect_product_numbers(build_profile().timings); }

// The test configuration's settings are not read by the product.
TEST(ProductProfile, IgnoresTheTestConfiguration) {
  ASSERT_EQ(::setenv("HAVENOR_TEST_TIMINGS", "stop_grace_ms=1 gate_pause_ms=1", 1), 0);
  expect_product_numbers(build_profile().timings);
}

}  // namespace
}  // namespace havenor
