// The post-update health gate against a local server that counts the probes it answered.
#include <gtest/gtest.h>

#include "supervisor_support.hpp"
#include "updates/locations.hpp"
#include "updates/probation.hpp"

namespace havenor {
namespace {

using namespace std::chrono_literals;
using test::CountingServer;
using test::ScopedEnv;
using test::TempDir;

constexpr const char* kRecord = R"({"target": "0.3.0", "from": "0.2.9", "attempts": 1, "reverted": false})";
const std::string kPassed = "[havenor][updates] post-update health gate passed \u2014 update marked good\n";
const std::string kExpired =
    "[havenor][updates] health gate window expired \u2014 attempt stands; next launch may trigger auto-revert\n";

struct GateRun {
  std::vector<std::chrono::steady_clock::time_point> probes;
  std::chrono::steady_clock::time_point ended;
  std::string out, err;
};

// Runs the gate with a short pause against a server that turns healthy at probe `healthy_at` (0: never).
GateRun run_gate(const Timings& timings, int healthy_at) {
  CountingServer server(healthy_at);
  GateRun run;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  post_update_health_gate(server.port(), timings);
  run.ended = std::chrono::steady_clock::now();
  run.err = testing::internal::GetCapturedStderr();
  run.out = testing::internal::GetCapturedStdout();
  run.probes = server.requests();
  return run;
}

class HealthGate : public testing::Test {
 protected:
  HealthGate() { test::write_file(*pending_update_path(), kRecord); }
  TempDir home_;
  ScopedEnv env_{"HOME", home_.path().string()};
  Timings timings_ = [] {
    Timings t;
    t.gate_pause = 10ms;
    return t;
  }();
};

TEST_F(HealthGate, NeverHealthyExpiresAfterExactly180ProbesEachFollowedByThePause) {
  const GateRun run = run_gate(timings_, 0);
  ASSERT_EQ(run.probes.size(), 180u);
  // Each time is taken before the reply went out, so the next probe can only come after the whole pause.
  for (std::size_t i = 1; i < run.probes.size(); ++i) {
    EXPECT_GE(run.probes[i] - run.probes[i - 1], timings_.gate_pause) << "before probe " << i + 1;
  }
  EXPECT_GE(run.ended - run.probes.back(), timings_.gate_pause) << "the last probe is followed by its pause too";
  EXPECT_EQ(run.err, kExpired);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(test::read_file(*pending_update_path()), kRecord) << "the count stands";
}

TEST_F(HealthGate, FirstHealthyAnswerEndsTheProbation) {
  const GateRun run = run_gate(timings_, 3);
  EXPECT_EQ(run.probes.size(), 3u);
  EXPECT_EQ(run.out, kPassed);
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(std::filesystem::exists(*pending_update_path()));
}

}  // namespace
}  // namespace havenor
