/*
 * Checks the page and icons built into the program against the files they come from. The asset
 * table maps exact paths to Brotli data, which is decompressed on lookup, and data that does not
 * decode in full yields no page. Further tests cover content security hashes, MIME types, the
 * pixels of the window icon and the bytes of the tray icon. The last one follows the page and the
 * icon into the generated application context.
 */
#include "config/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/context.hpp"
#include "config/icons.hpp"

namespace {

using havenor::AssetTable;
using havenor::CompressedAsset;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Does not stop the caller: a missing file is reported and then read as empty text.
  EXPECT_TRUE(in) << path;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::filesystem::path config_source_dir() { return std::filesystem::path(HAVENOR_SOURCE_DIR) / "src" / "config"; }

std::string boot_page_source() { return read_file(config_source_dir() / "index.html"); }

// The compressed bytes of the boot page as the build embedded them.
std::string_view embedded_page() {
  // The returned view points into the embedded table, so nothing is copied and it stays valid
  // after the loop.
  for (const auto& asset : havenor::embedded_asset_table().entries()) {
    if (asset.path == "/index.html") return asset.compressed;
  }
  // The empty view returned after this is caught by the caller, which asserts that the data is not
  // empty.
  ADD_FAILURE() << "no /index.html in the table";
  return {};
}

TEST(AssetsLookup, IndexYieldsTheExactPageBytes) {
  auto page = havenor::asset_bytes("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(*page, boot_page_source());
  EXPECT_TRUE(page->starts_with("<!doctype html>"));
}

TEST(AssetsLookup, EveryOtherPathYieldsNothing) {
  // Near misses of the one valid key. Lookup compares bytes: it does not fold case, tidy slashes
  // or dots, or strip a query. The last entry needs its explicit length of 12, the 11 characters
  // of the path plus a zero byte, because the string would otherwise end before that byte.
  const std::vector<std::string> paths = {
      "index.html",   "/INDEX.HTML", "/Index.html",       "/index.html/", "//index.html", "/./index.html",
      "/index.htm",   "/index.html ", "/index.html?x=1", "/index.html#a", "",            "/",
      "/favicon.ico", std::string("/index.html\0", 12),
  };
  for (const auto& path : paths) {
    EXPECT_FALSE(havenor::asset_bytes(path).has_value()) << '"' << path << '"';
  }
}

TEST(AssetsLookup, TableHoldsOnlyTheBootPageStoredCompressed) {
  const auto& table = havenor::embedded_asset_table();
  ASSERT_EQ(table.entries().size(), 1u);
  EXPECT_EQ(table.entries()[0].path, "/index.html");
  std::string page = boot_page_source();
  EXPECT_LT(table.entries()[0].compressed.size(), page.size());
  // A phrase from the page must not be readable in the stored bytes, which shows together with the
  // smaller size that they are compressed.
  EXPECT_EQ(table.entries()[0].compressed.find("Starting the household"), std::string_view::npos);
}

TEST(AssetsLookup, EveryEntryRoundTripsToItsSourceFile) {
  for (const auto& asset : havenor::embedded_asset_table().entries()) {
    auto bytes = havenor::brotli_decompress(asset.compressed);
    ASSERT_TRUE(bytes.has_value()) << asset.path;
    // substr(1) drops the leading slash, so "/index.html" becomes "index.html". With the slash
    // kept, the path would be absolute and would replace the source folder instead of extending
    // it.
    EXPECT_EQ(*bytes, read_file(config_source_dir() / std::string(asset.path.substr(1)))) << asset.path;
  }
}

TEST(AssetsLookup, DataThatDoesNotDecompressInFullYieldsNothing) {
  std::string good(embedded_page());
  ASSERT_FALSE(good.empty());
  std::string flipped = good;
  // XOR with a non-zero value is certain to change the byte, so this stream differs from the good
  // one in one place.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5a);
  struct Case {
    const char* name;
    std::string compressed;
    bool may_decode;  // a flipped byte can still make a valid stream; it must never pass for the page
  };
  const std::vector<Case> cases = {
      {"empty", "", false},
      {"truncated", good.substr(0, good.size() - 1), false},
      {"half", good.substr(0, good.size() / 2), false},
      {"trailing bytes", good + "xyz", false},
      {"not brotli", "<!doctype html><title>plain</title>", false},
      {"one flipped byte", flipped, true},
  };
  for (const auto& c : cases) {
    // The entry refers to the bytes held in cases, which therefore has to outlive the table.
    const CompressedAsset assets[] = {{"/index.html", c.compressed}};
    auto page = AssetTable(assets).get("/index.html");
    if (!c.may_decode) {
      EXPECT_FALSE(page.has_value()) << c.name;
    } else if (page.has_value()) {
      // A damaged stream that still decodes is accepted as long as its result differs from the
      // real page.
      EXPECT_NE(*page, boot_page_source()) << c.name;
    }
  }
  // Control case: the same construction with undamaged data yields the page, so the failures above
  // are due to the data.
  const CompressedAsset intact[] = {{"/index.html", good}};
  EXPECT_EQ(AssetTable(intact).get("/index.html"), boot_page_source());
}

TEST(AssetsLookup, ContentSecurityHashesAreGlobalThenThePagesOwn) {
  EXPECT_TRUE(havenor::embedded_asset_table().csp_hashes("/index.html").empty());
  // Empty data is enough, because only the hashes are asked for and nothing is decompressed.
  const CompressedAsset assets[] = {{"/a.html", ""}};
  AssetTable table(assets, {"'sha256-g1'", "'sha256-g2'"}, {{"/a.html", {"'sha256-a'"}}});
  EXPECT_EQ(table.csp_hashes("/a.html"), (std::vector<std::string>{"'sha256-g1'", "'sha256-g2'", "'sha256-a'"}));
  // A path without an entry of its own still gets the global hashes.
  EXPECT_EQ(table.csp_hashes("/b.html"), (std::vector<std::string>{"'sha256-g1'", "'sha256-g2'"}));
}

TEST(AssetsMime, TypeFollowsTheExtension) {
  // The last three show the fallback type: an extension that is not known, a name without a dot,
  // and an empty path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html"},    {"/app.js", "text/javascript"}, {"/style.css", "text/css"},
      {"/data.json", "application/json"}, {"/logo.png", "image/png"},     {"/mark.svg", "image/svg+xml"},
      {"/index.htm", "application/octet-stream"}, {"/html", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(havenor::mime_type(path), type) << path;
}

TEST(AssetsLookup, FrameworkLookupGivesBytesAndType) {
  auto lookup = havenor::asset_lookup();
  auto page = lookup("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->bytes, boot_page_source());
  EXPECT_EQ(page->mime_type, "text/html");
  EXPECT_FALSE(lookup("/missing.html").has_value());
}

// Pixels are stored row by row, four bytes each in the order red, green, blue, alpha. For (16, 18)
// the offset is (18 * 32 + 16) * 4 = 2368. Coordinates must lie within 0 to 31, as nothing checks
// them here.
std::array<std::uint8_t, 4> window_pixel(int x, int y) {
  auto icon = havenor::default_window_icon();
  std::size_t at = (static_cast<std::size_t>(y) * havenor::default_window_icon_size + x) * 4;
  return {icon[at], icon[at + 1], icon[at + 2], icon[at + 3]};
}

TEST(AssetsIcons, WindowIconIsAnEvergreenRoundedSquareWithAHouseAndABrassDot) {
  // 32 * 32 pixels of 4 bytes make 4096. It must hold before window_pixel() reads by index.
  ASSERT_EQ(havenor::default_window_icon().size(), 4096u);
  // Transparent corners are what shows the square to be rounded.
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(window_pixel(x, y)[3], 0) << x << "," << y;
  int evergreen = 0, white = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      auto p = window_pixel(x, y);
      if (p == std::array<std::uint8_t, 4>{0x1e, 0x4d, 0x3b, 0xff}) ++evergreen;
      if (p == std::array<std::uint8_t, 4>{0xff, 0xff, 0xff, 0xff}) ++white;
    }
  }
  // More than 512 of the 1024 pixels must have the background colour exactly; blended edge pixels
  // do not count.
  EXPECT_GT(evergreen, 32 * 32 / 2);
  EXPECT_GT(white, 20);
  EXPECT_EQ(window_pixel(16, 18), (std::array<std::uint8_t, 4>{0xb9, 0x8a, 0x2f, 0xff}));
  EXPECT_EQ(window_pixel(16, 28), (std::array<std::uint8_t, 4>{0x1e, 0x4d, 0x3b, 0xff}));  // open at the bottom
}

TEST(AssetsIcons, TrayIconIsTheBuiltPngFile) {
  std::string_view png = havenor::tray_template_icon();
  // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, checksum 4), 33
  // in all, so the slices below stay in range.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  // IHDR: 44 x 44, 8-bit RGBA, not interlaced.
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // The chunk data starts at 8 + 4 + 4 = 16. The length 13 is given because the literal contains
  // zero bytes, at the first of which it would otherwise end.
  EXPECT_EQ(png.substr(16, 13), std::string_view("\0\0\0\x2c\0\0\0\x2c\x08\x06\0\0\0", 13));
  auto built = read_file(std::filesystem::path(HAVENOR_BUILD_DIR) / "src" / "config" / "icons" / "tray.png");
  EXPECT_EQ(png, built);
}

}  // namespace

namespace {

TEST(AssetsContext, ContextCarriesTheBootPageAndTheWindowIcon) {
  auto context = havenor::generated_context(havenor::asset_lookup());
  ASSERT_TRUE(context.assets);
  auto page = context.assets("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->bytes, boot_page_source());
  auto icon = havenor::default_window_icon();
  // The context owns its pixels in a vector, so the icon is copied into one for the comparison.
  EXPECT_EQ(context.default_window_icon, std::vector<std::uint8_t>(icon.begin(), icon.end()));
  // Must hold before windows[0] is read below.
  ASSERT_EQ(context.windows.size(), 1u);
  // The start address "index.html" is served from the key "/index.html".
  EXPECT_TRUE(context.assets("/" + context.windows[0].start_asset).has_value());
}

}  // namespace
