// The raw HTTP probes and the readiness watch, against real local servers and the real stand-in.
#include <gtest/gtest.h>

#include <regex>

#include "supervisor/api_healthy.hpp"
#include "supervisor/http_exchange.hpp"
#include "supervisor/queue_probe.hpp"
#include "supervisor/readiness_watch.hpp"
#include "supervisor_support.hpp"

namespace havenor {
namespace {

using test::CannedEnd;
using test::CannedServer;
using test::RefusingPort;
using test::StandIn;

// Shared by the health and the queue tables. The expected value is the probe's own answer: healthy
// in the first, busy in the second.
struct CannedCase {
  std::string name;
  std::string reply;
  CannedEnd end;
  bool expected;
};

TEST(SupervisorApiHealthy, JudgesTheFirstTwelveBytesOfTheReply) {
  // "HTTP/1.1 200" is 8 + 1 + 3 = 12 bytes, and nothing after it affects the status check, so
  // "2000" passes. "HTTP/2 200 O" fills twelve bytes but differs, and eleven bytes are too few.
  // The rest of the reply still counts in one way: a byte that is not UTF-8 makes the answer
  // false.
  const CannedCase cases[] = {
      {"200 then close", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", CannedEnd::close, true},
      {"HTTP/1.0 200", "HTTP/1.0 200 OK\r\n\r\n", CannedEnd::close, true},
      {"exactly twelve bytes", "HTTP/1.1 200", CannedEnd::close, true},
      {"a further digit", "HTTP/1.1 2000 Odd\r\n\r\n", CannedEnd::close, true},
      {"200 held open", "HTTP/1.1 200 OK\r\n\r\n{}", CannedEnd::hold, true},
      {"HTTP/2", "HTTP/2 200 OK\r\n\r\n", CannedEnd::close, false},
      {"404", "HTTP/1.1 404 Not Found\r\n\r\n", CannedEnd::close, false},
      {"503 held open", "HTTP/1.1 503 Service Unavailable\r\n\r\n", CannedEnd::hold, false},
      {"lower case", "http/1.1 200 OK\r\n\r\n", CannedEnd::close, false},
      {"eleven bytes", "HTTP/1.1 20", CannedEnd::close, false},
      {"not UTF-8", "HTTP/1.1 200 OK\r\n\r\n\xff", CannedEnd::close, false},
      {"empty reply", "", CannedEnd::close, false},
      {"silent peer", "", CannedEnd::hold, false},
  };
  for (const auto& c : cases) {
    // One server per case, because it answers a single connection. With hold it waits for the
    // client to close, so the probe has to stop reading by itself.
    CannedServer server(c.reply, c.end);
    EXPECT_EQ(api_healthy(server.port()), c.expected) << c.name;
    // Asked only after the probe has run: request() waits for a request head to arrive and would
    // otherwise sit out its full polling time.
    EXPECT_EQ(server.request(), "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1:" + server.port() +
                                    "\r\nConnection: close\r\n\r\n")
        << c.name;
  }
}

TEST(SupervisorApiHealthy, NeverEndingReplyIsReadUpToTheLimitAndJudged) {
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  {
    // The filler is sent again and again until the client goes away, so without a size limit the
    // read would have no natural end.
    CannedServer endless(head, CannedEnd::stream);
    EXPECT_TRUE(api_healthy(endless.port()));
  }
  {
    // The limit falls inside a two-byte character: the cut does not make the reply invalid.
    std::string reply = head + std::string(kMaxReplyBytes - head.size() - 1, 'a') + "\xc3\xa9";
    // The head is 19 bytes and the padding kMaxReplyBytes - 20, so the byte 0xC3 is the last one
    // within the limit and 0xA9 the first beyond it. The filler repeats the same character, which
    // keeps the whole stream valid UTF-8.
    CannedServer cut(reply, CannedEnd::stream, "\xc3\xa9");
    EXPECT_TRUE(api_healthy(cut.port()));
  }
  {
    // The byte 0xFF cannot occur in UTF-8 at all, so this is an invalid reply and not a character
    // cut in half.
    CannedServer broken(head + "\xff", CannedEnd::stream);
    EXPECT_FALSE(api_healthy(broken.port()));
  }
}

TEST(SupervisorApiHealthy, UnusablePortTextsAndRefusedConnections) {
  RefusingPort refused;
  EXPECT_FALSE(api_healthy(refused.port()));
  // 65536 is one above the highest port. "+80" is refused here, while the queue probe accepts a
  // single leading plus, so the two do not share one rule for port texts.
  for (std::string text : {"", "abc", "65536", "-1", "+80", "80 ", "1:2", "99999999999999999999"}) {
    EXPECT_FALSE(api_healthy(text)) << text;
  }
}

TEST(SupervisorApiHealthy, LeadingZerosReachThePortAndStayInTheHostHeader) {
  CannedServer server("HTTP/1.1 200 OK\r\n\r\n", CannedEnd::close);
  // The number is the same after parsing, so the connection succeeds, but the Host header repeats
  // the text with its zeros.
  const std::string text = "000" + server.port();
  EXPECT_TRUE(api_healthy(text));
  EXPECT_EQ(server.request(), "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1:" + text + "\r\nConnection: close\r\n\r\n");
}

TEST(SupervisorApiHealthy, AgainstTheStandIn) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> knobs;
    bool expected;
  };
  const Case cases[] = {
      {"healthy", {}, true},
      {"wrong status", {{"QUORIX_TEST_HEALTH_STATUS", "500"}}, false},
      {"never healthy", {{"QUORIX_TEST_NEVER_HEALTHY", "1"}}, false},
      {"silent", {{"QUORIX_TEST_SILENT", "1"}}, false},
  };
  for (const auto& c : cases) {
    StandIn backend(c.knobs);
    EXPECT_EQ(api_healthy(backend.port()), c.expected) << c.name;
  }
  StandIn delayed({{"QUORIX_TEST_HEALTH_DELAY_MS", "300"}});
  // A single call could come before the 300 ms are over and fail, so the probe is repeated until
  // it succeeds.
  EXPECT_TRUE(test::eventually([&] { return api_healthy(delayed.port()); }));
}

TEST(SupervisorQueueProbe, BusyExactlyWhenTheMarkerIsAnywhereInTheReply) {
  // The probe looks for the exact bytes "idle":false in the raw reply and parses neither HTTP nor
  // JSON. The status code and the marker's position therefore do not matter, while one space after
  // the colon hides it. Each failure to get a valid reply counts as not busy.
  const CannedCase cases[] = {
      {"busy body", "HTTP/1.1 200 OK\r\n\r\n{\"idle\":false}", CannedEnd::close, true},
      {"idle body", "HTTP/1.1 200 OK\r\n\r\n{\"idle\":true}", CannedEnd::close, false},
      {"marker in a header, error status", "HTTP/1.1 500 Oops\r\nX-Q: \"idle\":false\r\n\r\n", CannedEnd::close, true},
      {"marker in the status line", "\"idle\":false", CannedEnd::close, true},
      {"space after the colon", "HTTP/1.1 200 OK\r\n\r\n{\"idle\": false}", CannedEnd::close, false},
      {"capital F", "HTTP/1.1 200 OK\r\n\r\n{\"idle\":False}", CannedEnd::close, false},
      {"not UTF-8", "HTTP/1.1 200 OK\r\n\r\n{\"idle\":false}\xff", CannedEnd::close, false},
      {"held open after the marker", "HTTP/1.1 200 OK\r\n\r\n{\"idle\":false}", CannedEnd::hold, true},
      {"silent peer", "", CannedEnd::hold, false},
      {"never-ending reply with the marker", "HTTP/1.1 200 OK\r\n\r\n{\"idle\":false}", CannedEnd::stream, true},
  };
  for (const auto& c : cases) {
    CannedServer server(c.reply, c.end);
    EXPECT_EQ(probe_queue_busy(server.port()), c.expected) << c.name;
    EXPECT_EQ(server.request(), "GET /api/v1/health/queue HTTP/1.1\r\nHost: 127.0.0.1:" + server.port() +
                                    "\r\nConnection: close\r\n\r\n")
        << c.name;
  }
}

TEST(SupervisorQueueProbe, PortTextRules) {
  const std::string busy = "HTTP/1.1 200 OK\r\n\r\n{\"idle\":false}";
  {
    CannedServer server(busy, CannedEnd::close);
    EXPECT_TRUE(probe_queue_busy("+" + server.port())) << "a leading plus is accepted";
    // The first 52 characters are the request line with its line end (35), "Host: " (6), the
    // address (9), the colon and the plus. The sign is kept in the header although the number is
    // parsed without it.
    EXPECT_EQ(server.request().substr(0, 52), "GET /api/v1/health/queue HTTP/1.1\r\nHost: 127.0.0.1:+");
  }
  {
    CannedServer server(busy, CannedEnd::close);
    EXPECT_TRUE(probe_queue_busy("00" + server.port())) << "leading zeros";
  }
  RefusingPort refused;
  EXPECT_FALSE(probe_queue_busy(refused.port()));
  // One plus is accepted, two are not. Unusable texts give the same answer as a refused
  // connection: not busy.
  for (std::string text : {"", "+", "++80", "-1", "65536", "abc", "80 ", "1:2", "0"}) {
    EXPECT_FALSE(probe_queue_busy(text)) << text;
  }
}

TEST(SupervisorQueueProbe, AgainstTheStandIn) {
  StandIn idle;
  EXPECT_FALSE(probe_queue_busy(idle.port()));
  StandIn busy({{"QUORIX_TEST_QUEUE_BUSY", "1"}});
  EXPECT_TRUE(probe_queue_busy(busy.port()));
  // The queue is busy, but no reply arrives to say so, and silence must not be read as busy.
  StandIn silent({{"QUORIX_TEST_SILENT", "1"}, {"QUORIX_TEST_QUEUE_BUSY", "1"}});
  EXPECT_FALSE(probe_queue_busy(silent.port()));
}

TEST(SupervisorReadinessWatch, MarksWhenTheBackendBecomesHealthy) {
  test::TempDir dir;
  const auto log = dir / "Logs/perf.log";
  const auto start = std::chrono::steady_clock::now();
  StandIn backend({{"QUORIX_TEST_HEALTH_DELAY_MS", "400"}});
  testing::internal::CaptureStdout();
  // Blocks until the backend is healthy or the deadline has passed, so the file can be read right
  // after it returns.
  watch_api_ready(start, backend.port(), log, Timings{});
  const std::string out = testing::internal::GetCapturedStdout();

  std::smatch m;
  const std::string text = test::read_file(log);
  // The match covers the whole file, so it also proves that there is just one line. It is an
  // ASSERT because the captured number is used below.
  ASSERT_TRUE(std::regex_match(text, m, std::regex("\\d+\\tapi_ready_ms=(\\d+)\\n"))) << text;
  EXPECT_GE(std::stoll(m[1]), 400);
  // The console and the file must show the same number, so the time is measured once and not
  // separately for each.
  EXPECT_EQ(out, "[havenor][perf] api_ready_ms=" + m[1].str() + "\n");
}

TEST(SupervisorReadinessWatch, GivesUpAtTheDeadline) {
  test::TempDir dir;
  const auto log = dir / "perf.log";
  RefusingPort nothing;
  // A start 1800 s ago puts the deadline behind us: the first failed probe ends the watch.
  const auto start = std::chrono::steady_clock::now() - std::chrono::seconds(1800);
  testing::internal::CaptureStdout();
  watch_api_ready(start, nothing.port(), log, Timings{});
  const std::string out = testing::internal::GetCapturedStdout();

  std::smatch m;
  const std::string text = test::read_file(log);
  ASSERT_TRUE(std::regex_match(text, m, std::regex("\\d+\\tapi_ready=TIMEOUT after_ms=(\\d+)\\n"))) << text;
  // 1800 s are 1,800,000 ms. The time is counted from the start that was passed in, not from the
  // call, and the failed probe can only add to it.
  EXPECT_GE(std::stoll(m[1]), 1'800'000);
  EXPECT_EQ(out, "[havenor][perf] api_ready=TIMEOUT after_ms=" + m[1].str() + "\n");
}

TEST(SupervisorReadinessWatch, WithoutLogPathOnlyPrints) {
  // Answers a single connection, so the very first probe has to succeed for the watch to report
  // readiness.
  CannedServer server("HTTP/1.1 200 OK\r\n\r\n", CannedEnd::close);
  testing::internal::CaptureStdout();
  watch_api_ready(std::chrono::steady_clock::now(), server.port(), std::nullopt, Timings{});
  // Only the beginning is compared, as the elapsed time differs from run to run.
  EXPECT_TRUE(testing::internal::GetCapturedStdout().starts_with("[havenor][perf] api_ready_ms="));
}

}  // namespace
}  // namespace havenor
