// Finding the backend, the environment it is given, and starting it for real.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "supervisor/launch_backend.hpp"
#include "supervisor/managed_children.hpp"
#include "supervisor_support.hpp"

namespace havenor {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// A bundle's resource folder with the backend, the model server and the web folder.
struct Resources {
  TempDir dir;
  // Built from dir, so it must stay declared after it: members are initialised in declaration
  // order.
  fs::path root = dir / "Resources";
  // Each flag set to false takes one piece away, to show what a caller gets without it. For the
  // web folder that means a plain file of the same name, not an absence, so a bare existence check
  // would still accept it.
  Resources(bool backend = true, bool llama = true, bool web_folder = true) {
    fs::create_directories(root);
    if (backend) test::write_file(root / "quorix-api/quorix-api", "#!/bin/sh\n");
    // Empty is enough: the tests compare only the path of this file and do not run it.
    if (llama) test::write_file(root / "llama/llama-server", "");
    if (web_folder) fs::create_directories(root / "web");
    else test::write_file(root / "web", "not a folder");
  }
};

// Clears the variables the launch reads, so the machine's own environment does not leak into a case.
struct CleanLaunchEnv {
  // A case declares its own ScopedEnv after this object, so its value goes on top of the cleared
  // one and is undone first, in reverse order of construction.
  ScopedEnv api{"HAVENOR_API_BIN", std::nullopt};
  ScopedEnv llama{"HAVENOR_LLAMA_SERVER_BIN", std::nullopt};
  ScopedEnv models{"HAVENOR_MODELS_DIR", std::nullopt};
  ScopedEnv web{"HAVENOR_WEB_DIST", std::nullopt};
};

TEST(SupervisorEnvPath, ExistenceFollowsLinksAndEmptyIsUnset) {
  TempDir dir;
  test::write_file(dir / "file", "");
  fs::create_symlink(dir / "file", dir / "link");
  // The target is not created, so the link itself is there but following it leads nowhere. That is
  // what separates a check that follows links from one that looks at the link alone.
  fs::create_symlink(dir / "gone", dir / "dangling");
  struct Case {
    std::optional<std::string> value;
    bool found;
  };
  const Case cases[] = {
      {std::nullopt, false},          {"", false},
      {(dir / "file").string(), true}, {(dir / "link").string(), true},
      {(dir / "dangling").string(), false}, {(dir / "missing").string(), false},
      {dir.path().string(), true},
  };
  for (const auto& c : cases) {
    ScopedEnv env("HAVENOR_TEST_PATH", c.value);
    auto got = env_path_if_exists("HAVENOR_TEST_PATH");
    // The message prints "<unset>" for an absent value, since an empty string and an unset
    // variable would otherwise look alike in a failure.
    EXPECT_EQ(got.has_value(), c.found) << (c.value ? *c.value : "<unset>");
    if (got) {
      EXPECT_EQ(got->string(), *c.value);  // unchanged, links not resolved
    }
  }
}

TEST(SupervisorEnvPath, RelativePathIsCheckedAgainstTheWorkingFolder) {
  TempDir dir;
  test::write_file(dir / "here", "");
  const auto old_cwd = fs::current_path();
  // The working folder belongs to the whole process, so the change also affects whatever runs
  // after this test until it is put back.
  fs::current_path(dir.path());
  ScopedEnv env("HAVENOR_TEST_PATH", "here");
  auto got = env_path_if_exists("HAVENOR_TEST_PATH");
  // Restored before the assertion below, because a failed ASSERT returns at once and would leave
  // later tests in a folder that is being removed.
  fs::current_path(old_cwd);
  ASSERT_TRUE(got);
  // The text comes back as it was given and is not made absolute, so a caller has to use it while
  // the same working folder is current.
  EXPECT_EQ(got->string(), "here");
}

TEST(SupervisorResolveBackend, OverrideFirstThenTheBundle) {
  Resources res;
  TempDir other;
  test::write_file(other / "my-api", "");
  fs::create_directories(other / "folder");
  const fs::path bundled = res.root / "quorix-api/quorix-api";
  struct Case {
    std::string name;
    std::optional<std::string> api_bin;
    bool with_resources;
    // An absent value means that no backend was found. A present one is compared as a path, so it
    // also tells which of the two candidates was chosen.
    std::optional<fs::path> expected;
  };
  // The order under test is override, then bundle, then nothing. An override that does not exist
  // is passed over silently: "nope" with resources gives the bundled path, and without them gives
  // no path. Existence is the whole test at this stage, so a folder is accepted here and fails
  // only when it is started.
  const Case cases[] = {
      {"override wins over the bundle", (other / "my-api").string(), true, other / "my-api"},
      {"missing override falls through", (other / "nope").string(), true, bundled},
      {"empty override counts as unset", "", true, bundled},
      {"unset", std::nullopt, true, bundled},
      {"a folder passes the existence check", (other / "folder").string(), true, other / "folder"},
      {"no resource folder", std::nullopt, false, std::nullopt},
      {"no resource folder, missing override", (other / "nope").string(), false, std::nullopt},
  };
  for (const auto& c : cases) {
    CleanLaunchEnv clean;
    ScopedEnv env("HAVENOR_API_BIN", c.api_bin);
    auto got = resolve_backend_executable(c.with_resources ? std::optional(res.root) : std::nullopt);
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // The folder exists and still holds the model server and the web folder. Only the backend is
  // absent, which differs from the cases above that pass no folder.
  Resources empty(false);
  CleanLaunchEnv clean;
  EXPECT_EQ(resolve_backend_executable(empty.root), std::nullopt) << "resource folder without the backend";
}

using Rows = std::vector<std::pair<std::string, std::string>>;

// The rows expected in each case, whatever the resources and overrides. The port text is copied in
// unchanged, and the origins come from allowed_origins() itself, so the name and place of that row
// are checked here but not its content.
Rows fixed_rows(const std::string& port) {
  return {{"QUORIX_HOST", "127.0.0.1"},          {"QUORIX_PORT", port},
          {"QUORIX_TLS_ENABLED", "false"},       {"QUORIX_MDNS_ENABLED", "false"},
          {"QUORIX_COMFYUI_ENABLED", "false"},   {"QUORIX_LLM_BACKEND", "llama_cpp"},
          {"QUORIX_ALLOWED_ORIGINS", allowed_origins()}};
}

// Takes the first list by value and extends that copy. Vectors compare element by element, so the
// extra rows must be given in the order the backend environment has them: model server, models
// folder, web folder.
Rows with(Rows rows, const Rows& more) {
  rows.insert(rows.end(), more.begin(), more.end());
  return rows;
}

TEST(SupervisorBackendEnvironment, RowsInOrderWithOverridesAndDefaults) {
  Resources res;
  // The backend is there, the model server is missing and "web" is a plain file, so neither
  // optional row may appear.
  Resources no_llama_web_file(true, false, false);
  TempDir other;
  test::write_file(other / "llama", "");
  // A plain file is enough for the web override, which needs only to exist, while the bundled
  // "web" must be a folder.
  test::write_file(other / "web-file", "");
  fs::create_directories(other / "models");
  const std::string r = res.root.string();
  struct Case {
    std::string name;
    std::optional<fs::path> resources;
    std::optional<std::string> llama, models, web;
    // Passed through without being parsed: the cases use an empty text and "not a port" and expect
    // the same text in QUORIX_PORT.
    std::string port;
    Rows expected;
  };
  // An empty pair of braces is an unset variable. The models folder has no bundled default, so its
  // row appears only with an existing override: in "missing overrides fall back" the other two
  // rows return to the bundle and this one is left out.
  const Case cases[] = {
      {"bundle defaults", res.root, {}, {}, {}, "8321",
       with(fixed_rows("8321"), {{"QUORIX_LLAMA_SERVER_BIN", r + "/llama/llama-server"},
                                 {"QUORIX_WEB_DIST_DIR", r + "/web"}})},
      {"overrides win", res.root, (other / "llama").string(), (other / "models").string(),
       (other / "web-file").string(), "9000",
       with(fixed_rows("9000"), {{"QUORIX_LLAMA_SERVER_BIN", (other / "llama").string()},
                                 {"QUORIX_MODELS_DIR", (other / "models").string()},
                                 {"QUORIX_WEB_DIST_DIR", (other / "web-file").string()}})},
      {"missing overrides fall back", res.root, (other / "x").string(), (other / "y").string(), "", "",
       with(fixed_rows(""), {{"QUORIX_LLAMA_SERVER_BIN", r + "/llama/llama-server"},
                             {"QUORIX_WEB_DIST_DIR", r + "/web"}})},
      {"plain file named web is not the web folder", no_llama_web_file.root, {}, {}, {}, "not a port",
       fixed_rows("not a port")},
      {"no resource folder", std::nullopt, {}, {}, {}, "8321", fixed_rows("8321")},
  };
  for (const auto& c : cases) {
    // Made anew in each round, before the three overrides, so no value from the previous case or
    // the machine shows through.
    CleanLaunchEnv clean;
    ScopedEnv llama("HAVENOR_LLAMA_SERVER_BIN", c.llama);
    ScopedEnv models("HAVENOR_MODELS_DIR", c.models);
    ScopedEnv web("HAVENOR_WEB_DIST", c.web);
    EXPECT_EQ(backend_environment(c.port, c.resources), c.expected) << c.name;
  }
}

// Starts the real stand-in through launch_backend and reads the environment it received.
class SupervisorLaunch : public testing::Test {
 protected:
  // Must stay first: record and home below are built from its path.
  TempDir dir;
  CleanLaunchEnv clean;
  // The child inherits this variable and writes its start record to that path, which is how a test
  // sees the process from the inside.
  ScopedEnv record{"QUORIX_TEST_RECORD", (dir / "record.json").string()};
  ScopedEnv home{"HOME", dir.path().string()};

  // Runs after a failed ASSERT as well, so a started backend does not outlive its test. The
  // results are ignored because a child may already have ended, and the wait reaps it after the
  // kill.
  void TearDown() override {
    for (auto& [name, child] : launched) {
      (void)child.kill();
      (void)child.wait();
    }
  }
  // Tests store the result of launch_backend here, not in a local, so that TearDown can reach the
  // children.
  LaunchedChildren launched;
};

TEST_F(SupervisorLaunch, StartsTheBackendWithItsEnvironmentOnTopOfOurs) {
  Resources res;  // holds a different "backend": the override must win
  ScopedEnv api("HAVENOR_API_BIN", test::stand_in_binary().string());
  ScopedEnv inherited_host("QUORIX_HOST", "0.0.0.0");       // replaced
  ScopedEnv inherited_models("QUORIX_MODELS_DIR", "/kept");  // passes through: no HAVENOR_MODELS_DIR
  ScopedEnv ours("HAVENOR_SOMETHING", "visible");

  testing::internal::CaptureStdout();
  launched = launch_backend(res.root, "0");
  const std::string out = testing::internal::GetCapturedStdout();
  // Stops the test here when nothing started, since the lines below index the first entry.
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].first, "quorix-api");
  EXPECT_EQ(out, "[havenor] quorix-api up (pid " + std::to_string(launched[0].second.pid()) + ")\n");

  // The child writes its record in its own time, possibly after launch_backend has returned, so
  // this polls for the file.
  const auto rec = test::await_record(dir / "record.json");
  // Equal pids show that the handle belongs to the backend itself and not to a shell in between.
  EXPECT_EQ(rec.at("pid").get<int>(), launched[0].second.pid());
  EXPECT_EQ(rec.at("argv"), nlohmann::json::array({test::stand_in_binary().string()}));
  const auto& env = rec.at("env");
  for (const auto& [key, value] : fixed_rows("0")) EXPECT_EQ(env.value(key, "<unset>"), value) << key;
  // The override replaces only the backend's own path. The model server and the web folder still
  // come from the resource folder.
  EXPECT_EQ(env.value("QUORIX_LLAMA_SERVER_BIN", ""), (res.root / "llama/llama-server").string());
  EXPECT_EQ(env.value("QUORIX_WEB_DIST_DIR", ""), (res.root / "web").string());
  EXPECT_EQ(env.value("QUORIX_MODELS_DIR", ""), "/kept");
  EXPECT_EQ(env.value("HAVENOR_SOMETHING", ""), "visible");
  EXPECT_EQ(env.value("HAVENOR_API_BIN", ""), test::stand_in_binary().string());
}

TEST_F(SupervisorLaunch, BareRelativeOverrideStartsTheFileInTheWorkingFolder) {
  TempDir work;
  fs::copy_file(test::stand_in_binary(), work / "quorix-api");
  const auto old_cwd = fs::current_path();
  fs::current_path(work.path());
  ScopedEnv api("HAVENOR_API_BIN", "quorix-api");
  ScopedEnv path("PATH", "/usr/bin:/bin");  // a PATH lookup would not find it
  testing::internal::CaptureStdout();
  // Without a resource folder the override is the only candidate, so a start proves that the bare
  // name was resolved against the working folder.
  launched = launch_backend(std::nullopt, "0");
  testing::internal::GetCapturedStdout();
  // Put back only after the launch, which needs the relative name to resolve, and before the
  // assertion, which may return early.
  fs::current_path(old_cwd);
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(test::await_record(dir / "record.json").at("pid").get<int>(), launched[0].second.pid());
}

TEST_F(SupervisorLaunch, ReportsWhatCannotStart) {
  TempDir other;
  fs::create_directories(other / "folder");
  // The mode set below has no execute bit for anyone. Linux then refuses to run the file even for
  // root, so this case needs no exception for privileged runs.
  test::write_file(other / "not-executable", "#!/bin/sh\n");
  ::chmod((other / "not-executable").c_str(), 0644);
  Resources bundled;  // never tried once an existing override failed
  struct Case {
    std::string name;
    std::optional<std::string> api_bin;
    std::optional<fs::path> resources;
    std::string stderr_text;
  };
  const std::string not_found = "[havenor] quorix-api binary not found \u2014 set HAVENOR_API_BIN or bundle resources\n";
  // Two different failures: when no candidate exists the message names the remedy, and when a
  // candidate exists but cannot be executed the system's error is passed on. Error 13 is EACCES,
  // which Linux gives for a folder as well as for a file without execute permission.
  const Case cases[] = {
      {"no override, no resource folder", std::nullopt, std::nullopt, not_found},
      {"missing override, no resource folder", (other / "nope").string(), std::nullopt, not_found},
      {"folder", (other / "folder").string(), bundled.root,
       "[havenor] quorix-api failed to spawn: Permission denied (os error 13)\n"},
      {"not executable", (other / "not-executable").string(), bundled.root,
       "[havenor] quorix-api failed to spawn: Permission denied (os error 13)\n"},
  };
  for (const auto& c : cases) {
    ScopedEnv api("HAVENOR_API_BIN", c.api_bin);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto got = launch_backend(c.resources, "8321");
    // Both captures are ended before the first expectation, so the next round can begin new ones.
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(got.empty()) << c.name;
    EXPECT_EQ(err, c.stderr_text) << c.name;
    EXPECT_EQ(out, "") << c.name;
  }
  EXPECT_FALSE(fs::exists(dir / "record.json"));
}

}  // namespace
}  // namespace havenor
