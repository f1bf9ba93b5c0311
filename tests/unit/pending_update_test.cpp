/*
 * Covers the record of a pending update: its exact text, the strict parser, and the file under
 * HOME that holds it. The first tests work on strings alone; the fixture then points HOME at a
 * temporary folder so that write, read and remove act on a real file. The last tests force a write
 * to fail and kill a writer midway, and expect a reader to find a whole record in both cases.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "files_test_support.hpp"
#include "updates/locations.hpp"
#include "updates/pending_update.hpp"

namespace havenor {
namespace {

using files_test::read_file;
using files_test::ScopedEnv;
using files_test::TempDir;
using files_test::write_file;
namespace fs = std::filesystem;

TEST(PendingUpdateRecord, ExactLayout) {
  EXPECT_EQ(pending_update_text({"0.3.0", "0.2.9", 0, false}),
            "{\n  \"target\": \"0.3.0\",\n  \"from\": \"0.2.9\",\n  \"attempts\": 0,\n  \"reverted\": false\n}");
  // 4294967295 is the largest 32-bit unsigned value; a signed conversion would print -1. The text
  // ends at the brace, with no newline.
  EXPECT_EQ(pending_update_text({"", "", 4294967295u, true}),
            "{\n  \"target\": \"\",\n  \"from\": \"\",\n  \"attempts\": 4294967295,\n  \"reverted\": true\n}");
}

TEST(PendingUpdateRecord, EscapesOnlyWhatJsonRequires) {
  // The explicit length of 15 keeps the final zero byte, which a plain literal conversion would
  // drop. The slash, 0x7F and the non-ASCII characters must pass through unescaped.
  const PendingUpdate record{std::string("q\"b\\s/\x01\x1f\b\f\n\r\t\x7f\0", 15), "\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8F\xA0", 7, true};
  EXPECT_EQ(pending_update_text(record),
            "{\n  \"target\": \"q\\\"b\\\\s/\\u0001\\u001f\\b\\f\\n\\r\\t\x7f\\u0000\",\n"
            "  \"from\": \"\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8F\xA0\",\n  \"attempts\": 7,\n  \"reverted\": true\n}");
  EXPECT_EQ(parse_pending_update(pending_update_text(record)), record);
}

TEST(PendingUpdateRecord, BytesThatAreNotUtf8StayReadable) {
  // The byte 0xFF cannot occur in UTF-8. The writer puts U+FFFD in its place so that the record
  // can be read again, which means the value read back differs from the one written.
  const std::string text = pending_update_text({"1.0\xFF", "0.9", 1, false});
  EXPECT_NE(text.find("1.0\xEF\xBF\xBD"), std::string::npos);
  EXPECT_EQ(parse_pending_update(text), (PendingUpdate{"1.0\xEF\xBF\xBD", "0.9", 1, false}));
}

TEST(PendingUpdateRecord, ReadTable) {
  const PendingUpdate expected{"0.3.0", "0.2.9", 2, false};
  struct Case {
    const char* what;
    std::string text;
    bool usable;
  };
  // Unknown members are ignored, even one whose nested object repeats "target", but repeating one
  // of the record's own keys is refused even with an equal value. Attempts must be plain digits
  // from 0 to 4294967295, so -0, 2.0 and 2e0 fail. Invalid UTF-8 and lone surrogates are refused
  // here, whereas the writer replaces bad bytes. The cut at 40 bytes falls right after the "from"
  // value.
  const Case cases[] = {
      {"the written layout", pending_update_text(expected), true},
      {"compact", R"({"target":"0.3.0","from":"0.2.9","attempts":2,"reverted":false})", true},
      {"reordered", R"({"reverted":false,"attempts":2,"from":"0.2.9","target":"0.3.0"})", true},
      {"escaped key", R"({"t\u0061rget":"0.3.0","from":"0.2.9","attempts":2,"reverted":false})", true},
      {"extra members of every type",
       R"({"x":null,"target":"0.3.0","y":[1,{"a":[]}],"from":"0.2.9","z":{"target":1,"target":2},)"
       R"("attempts":2,"w":-1.5e3,"reverted":false,"v":"s","u":true})",
       true},
      {"whitespace around", " \t\r\n" + pending_update_text(expected) + " \n\t\r", true},
      {"four-element array", R"(["0.3.0","0.2.9",2,false])", true},
      {"duplicate key", R"({"target":"0.3.0","from":"0.2.9","attempts":2,"reverted":false,"target":"0.3.0"})", false},
      {"missing key", R"({"target":"0.3.0","from":"0.2.9","attempts":2})", false},
      {"null value", R"({"target":null,"from":"0.2.9","attempts":2,"reverted":false})", false},
      {"negative", R"({"target":"0.3.0","from":"0.2.9","attempts":-1,"reverted":false})", false},
      {"minus zero", R"({"target":"0.3.0","from":"0.2.9","attempts":-0,"reverted":false})", false},
      {"fraction", R"({"target":"0.3.0","from":"0.2.9","attempts":2.0,"reverted":false})", false},
      {"exponent", R"({"target":"0.3.0","from":"0.2.9","attempts":2e0,"reverted":false})", false},
      {"above 32 bits", R"({"target":"0.3.0","from":"0.2.9","attempts":4294967296,"reverted":false})", false},
      {"above 64 bits", R"({"target":"0.3.0","from":"0.2.9","attempts":18446744073709551616,"reverted":false})", false},
      {"leading zero", R"({"target":"0.3.0","from":"0.2.9","attempts":02,"reverted":false})", false},
      {"attempts as text", R"({"target":"0.3.0","from":"0.2.9","attempts":"2","reverted":false})", false},
      {"reverted as text", R"({"target":"0.3.0","from":"0.2.9","attempts":2,"reverted":"false"})", false},
      {"target as number", R"({"target":3,"from":"0.2.9","attempts":2,"reverted":false})", false},
      {"target as object", R"({"target":{},"from":"0.2.9","attempts":2,"reverted":false})", false},
      {"key in other case", R"({"Target":"0.3.0","from":"0.2.9","attempts":2,"reverted":false})", false},
      {"trailing text", pending_update_text(expected) + "x", false},
      {"second value", pending_update_text(expected) + "{}", false},
      {"trailing comma", R"({"target":"0.3.0","from":"0.2.9","attempts":2,"reverted":false,})", false},
      {"comment", "/* c */" + pending_update_text(expected), false},
      {"three elements", R"(["0.3.0","0.2.9",2])", false},
      {"five elements", R"(["0.3.0","0.2.9",2,false,1])", false},
      {"array element of wrong type", R"(["0.3.0","0.2.9",2,"false"])", false},
      {"nested array element", R"(["0.3.0","0.2.9",[2],false])", false},
      {"empty array", "[]", false},
      {"empty object", "{}", false},
      {"bare string", R"("0.3.0")", false},
      {"null", "null", false},
      {"empty file", "", false},
      {"only whitespace", " \n", false},
      {"invalid UTF-8 in a string", "{\"target\":\"0.3.0\xFF\",\"from\":\"0.2.9\",\"attempts\":2,\"reverted\":false}",
       false},
      {"invalid UTF-8 outside strings", pending_update_text(expected) + "\xC0", false},
      {"byte-order mark", "\xEF\xBB\xBF" + pending_update_text(expected), false},
      {"lone surrogate escape", R"({"target":"\ud800","from":"0.2.9","attempts":2,"reverted":false})", false},
      {"cut short", pending_update_text(expected).substr(0, 40), false},
  };
  for (const auto& c : cases) {
    auto record = parse_pending_update(c.text);
    if (c.usable) {
      EXPECT_EQ(record, expected) << c.what;
    } else {
      EXPECT_FALSE(record) << c.what;
    }
  }
  // The upper bound itself is accepted; the table above refuses 4294967296, one more.
  EXPECT_EQ(parse_pending_update(R"({"target":"a","from":"b","attempts":4294967295,"reverted":true})"),
            (PendingUpdate{"a", "b", 4294967295u, true}));
}

// Gives each test its own HOME. Declaration order matters: temp must exist before HOME is set to
// its path, and members are destroyed in reverse, so the folder outlives the override.
class PendingUpdateFile : public ::testing::Test {
 protected:
  TempDir temp;
  ScopedEnv home{"HOME", temp.path().native()};
  fs::path updates = temp / "Library/Application Support/Havenor/updates";
  fs::path file = updates / "pending_update.json";

  // Everything in the updates folder other than the record itself.
  std::vector<std::string> leftovers() const {
    // Lists strays such as an abandoned temporary file. The iterator throws if the updates folder
    // does not exist, so call this after a write.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(updates)) {
      if (entry.path() != file) names.push_back(entry.path().filename().native());
    }
    return names;
  }
};

TEST_F(PendingUpdateFile, WriteCreatesFoldersAndReadsBack) {
  const PendingUpdate record{"0.3.0", "0.2.9", 0, false};
  write_pending_update(record);
  EXPECT_EQ(read_file(file), pending_update_text(record));
  EXPECT_EQ(read_pending_update(), record);
  EXPECT_TRUE(leftovers().empty());

  // A second write replaces the record in place of the first and must leave no extra file either.
  const PendingUpdate counted{"0.3.0", "0.2.9", 1, false};
  write_pending_update(counted);
  EXPECT_EQ(read_pending_update(), counted);
  EXPECT_TRUE(leftovers().empty());

  remove_pending_update();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(read_pending_update());
  remove_pending_update();  // nothing there: no failure
}

TEST_F(PendingUpdateFile, ReaderLeavesAnUnusableRecordAlone) {
  const std::string broken = R"({"target":"0.3.0","from":"0.2.9","attempts":-1,"reverted":false})";
  write_file(file, broken, 0640);
  // Time and mode are compared besides the content, because a rewrite with identical bytes would
  // otherwise go unnoticed.
  const auto before = fs::last_write_time(file);
  EXPECT_FALSE(read_pending_update());
  EXPECT_EQ(read_file(file), broken);
  EXPECT_EQ(fs::last_write_time(file), before);
  EXPECT_EQ(files_test::mode_of(file), 0640u);
}

TEST_F(PendingUpdateFile, NoRecordWhenTheFileCannotBeRead) {
  EXPECT_FALSE(read_pending_update());  // missing
  fs::create_directories(file);          // a folder in its place
  EXPECT_FALSE(read_pending_update());
}

TEST(PendingUpdateNoHome, NothingWrittenOrRead) {
  TempDir temp;
  ScopedEnv home("HOME", std::nullopt);
  const auto cwd = fs::current_path();
  // Moving to an empty folder makes a fallback to a relative path visible: anything written that
  // way would appear here and fail the is_empty check.
  fs::current_path(temp.path());
  write_pending_update({"0.3.0", "0.2.9", 0, false});
  EXPECT_FALSE(read_pending_update());
  remove_pending_update();
  EXPECT_TRUE(fs::is_empty(temp.path()));
  // The working folder belongs to the whole process, so it is put back before temp goes away and
  // other tests run.
  fs::current_path(cwd);
}

TEST(PendingUpdateEmptyHome, RelativeToTheWorkingFolder) {
  TempDir temp;
  ScopedEnv home("HOME", "");
  const auto cwd = fs::current_path();
  // The record's path comes out relative in this case, so the working folder has to be temp for
  // the file to land where the next check looks.
  fs::current_path(temp.path());
  write_pending_update({"0.3.0", "0.2.9", 0, false});
  EXPECT_TRUE(fs::exists(temp / "Library/Application Support/Havenor/updates/pending_update.json"));
  EXPECT_EQ(read_pending_update(), (PendingUpdate{"0.3.0", "0.2.9", 0, false}));
  fs::current_path(cwd);
}

// A write that runs out of room (here: the file-size limit) leaves the previous record whole and no temporary file.
TEST_F(PendingUpdateFile, FailedWriteKeepsThePreviousRecord) {
  const PendingUpdate old_record{"0.3.0", "0.2.9", 1, false};
  write_pending_update(old_record);
  const std::string old_text = read_file(file);

  // The limit is set in a child because it applies to the whole process, and an ordinary user
  // cannot raise a lowered hard limit again.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // Going over the limit raises SIGXFSZ, which kills the process by default; ignoring it makes the
  // write fail with an error instead. The child leaves through _exit, so it runs neither the
  // fixture's destructors nor the rest of the test program.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{40, 40};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The target alone is 200 bytes, far above the limit of 40, so this record cannot be written
    // whole.
    write_pending_update({std::string(200, 'v'), "0.2.9", 2, false});
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Exit status 0 shows that the failed write returned to its caller and did not end the process.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(file), old_text);
  EXPECT_EQ(read_pending_update(), old_record);
  EXPECT_TRUE(leftovers().empty());
}

// Kills and reaps the child when the test leaves, whichever way it leaves.
class KilledAtExit {
 public:
  explicit KilledAtExit(pid_t pid) : pid_(pid) {}
  // Two owners of one pid would signal it twice, and after the first reaping the number may belong
  // to another process.
  KilledAtExit(const KilledAtExit&) = delete;
  KilledAtExit& operator=(const KilledAtExit&) = delete;
  ~KilledAtExit() { kill_now(); }
  void kill_now() {
    // After a kill pid_ is -1, so the destructor does nothing more. Without this check kill(-1,
    // SIGKILL) would hit every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Waiting reaps the child, so no zombie remains and the writer is certain to have stopped when
    // this returns. A wait interrupted by a signal is retried.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

// A writer killed at any moment leaves a whole record: readers meanwhile and afterwards always find one.
TEST_F(PendingUpdateFile, KilledWriterNeverLeavesACutRecord) {
  // Written before the fork, so that even the first read has a record to find.
  write_pending_update({"0.3.0", "0.2.9", 0, false});
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The loop has no exit, so the child stays in this block until it is killed. The rising
    // attempts value tells the reader how far the writer has come.
    for (std::uint32_t i = 1;; ++i) write_pending_update({"0.3.0", "0.2.9", i, false});
  }
  // Created before any further assertion, since a failing ASSERT returns from the test and would
  // otherwise leave the writer running.
  KilledAtExit writer(pid);
  int seen_reads = 0;
  std::uint32_t last = 0;
  // The deadline keeps a stuck writer from hanging the test; 200 writes seen is the normal way
  // out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (last < 200 && std::chrono::steady_clock::now() < deadline) {
    auto record = read_pending_update();
    ASSERT_TRUE(record) << "a reader found no whole record after " << seen_reads << " reads";
    last = record->attempts;
    ++seen_reads;
  }
  writer.kill_now();
  ASSERT_GE(last, 200u) << "the writer made no progress";
  auto record = read_pending_update();
  ASSERT_TRUE(record);
  // The writer may have finished more writes between the last read and the kill, so the count can
  // be higher than last but not lower.
  EXPECT_GE(record->attempts, last);
  EXPECT_EQ(record->target, "0.3.0");
}

}  // namespace
}  // namespace havenor
