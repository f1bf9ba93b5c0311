/*
 * Checks the path rules that find the .app bundle around an executable, name the staging path
 * beside a bundle and take a name's extension. The tests pass in path strings without creating
 * them on disk, so the expectations rest on the text of a path. Apart from the one test that asks
 * about the running program itself, each goes through a few inputs that mark where a rule stops,
 * and no state is shared.
 */
#include <gtest/gtest.h>

#include "updates/bundle_paths.hpp"

namespace havenor {
namespace {

// The bundle is the third parent of the executable, and its name must end in ".app" in exactly
// that case. "/x/Havenor.app/Contents/MacOS/havenor-desktop" loses havenor-desktop, MacOS and
// Contents, which leaves "/x/Havenor.app".
TEST(BundlePaths, BundleOfExecutable) {
  struct Case {
    const char* executable;
    std::optional<std::string> bundle;
  };
  const Case cases[] = {
      {"/x/Havenor.app/Contents/MacOS/havenor-desktop", "/x/Havenor.app"},
      {"/Applications/Other Name.app/Contents/MacOS/bin", "/Applications/Other Name.app"},
      {"/x/a.b.app/Contents/MacOS/havenor-desktop", "/x/a.b.app"},
      {"Havenor.app/Contents/MacOS/havenor-desktop", "Havenor.app"},  // relative, as reported
      {"/Havenor.app/Contents/MacOS/havenor-desktop", "/Havenor.app"},
      {"/x/Havenor.app/Contents/MacOS/havenor-desktop/", "/x/Havenor.app"},
      {"/home/ada/src/havenor/build/havenor-desktop", std::nullopt},  // a build folder
      {"/x/Havenor.APP/Contents/MacOS/havenor-desktop", std::nullopt},
      {"/x/Havenor.app.old/Contents/MacOS/havenor-desktop", std::nullopt},
      {"/x/Havenor/Contents/MacOS/havenor-desktop", std::nullopt},  // no extension
      {"/x/.app/Contents/MacOS/havenor-desktop", std::nullopt},     // only "." is the first character
      {"/x/Havenor./Contents/MacOS/havenor-desktop", std::nullopt},  // empty extension
      {"/x/\xFF.app/Contents/MacOS/havenor-desktop", std::nullopt},  // not UTF-8
      {"/havenor-desktop", std::nullopt},                            // root level: the root has no parent
      {"/a/b", std::nullopt},
      {"Contents/MacOS/havenor-desktop", std::nullopt},  // the third parent is empty
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto bundle = app_bundle_of(c.executable);
    if (c.bundle) {
      ASSERT_TRUE(bundle) << c.executable;
      // Compared as text, because path equality goes element by element and would overlook a
      // doubled slash.
      EXPECT_EQ(bundle->native(), *c.bundle) << c.executable;
    } else {
      EXPECT_FALSE(bundle) << c.executable << " gave " << bundle.value_or("");
    }
  }
}

TEST(BundlePaths, TestProgramIsNotInABundle) { EXPECT_FALSE(current_app_bundle()); }

// Only the last extension gives way to "app.reverting", so "a.b.app" keeps its "a.b". The result
// stays in the bundle's own folder.
TEST(BundlePaths, RevertingPath) {
  struct Case {
    const char* bundle;
    const char* staging;
  };
  const Case cases[] = {
      {"/x/Havenor.app", "/x/Havenor.app.reverting"},
      {"/x/Havenor.app/", "/x/Havenor.app.reverting"},
      {"Havenor.app", "Havenor.app.reverting"},
      {"/x/Havenor", "/x/Havenor.app.reverting"},  // no extension: appended
      {"/x/Havenor.bundle", "/x/Havenor.app.reverting"},
      {"/x/a.b.app", "/x/a.b.app.reverting"},
      {"/x/.hidden", "/x/.hidden.app.reverting"},
      {"/x.y/Havenor", "/x.y/Havenor.app.reverting"},  // a "." in a folder is not the name's
  };
  for (const auto& c : cases) EXPECT_EQ(reverting_bundle_path(c.bundle).native(), c.staging) << c.bundle;
}

// An empty extension differs from none: "Havenor." gives an empty string, while a name whose only
// dot comes first gives no value.
TEST(BundlePaths, NameExtension) {
  EXPECT_EQ(bundle_name_extension("Havenor.app"), "app");
  EXPECT_EQ(bundle_name_extension("a.tar.gz"), "gz");
  EXPECT_EQ(bundle_name_extension("Havenor."), "");
  EXPECT_FALSE(bundle_name_extension("Havenor"));
  EXPECT_FALSE(bundle_name_extension(".app"));
  EXPECT_FALSE(bundle_name_extension(".."));
  EXPECT_FALSE(bundle_name_extension("."));
}

}  // namespace
}  // namespace havenor
