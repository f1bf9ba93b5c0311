#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/embedded.hpp"
#include "platform/app.hpp"

namespace havenor {

using embedded::CompressedAsset;

// The application's own web content, stored compressed; lookups keep no state and may run on any thread.
class AssetTable {
 public:
  explicit AssetTable(std::span<const CompressedAsset> assets, std::vector<std::string> global_csp_hashes = {},
                      std::map<std::string, std::vector<std::string>, std::less<>> page_csp_hashes = {});

  // The decompressed bytes of the asset whose path equals `path` byte for byte; nothing for any other path or for
  // a value that does not decompress in full.
  std::optional<std::string> get(std::string_view path) const;
  // Every (path, compressed bytes) pair.
  std::span<const CompressedAsset> entries() const { return assets_; }
  // The hashes for every page followed by the page's own.
  std::vector<std::string> csp_hashes(std::string_view path) const;

 private:
  std::span<const CompressedAsset> assets_;
  std::vector<std::string> global_csp_hashes_;
  std::map<std::string, std::vector<std::string>, std::less<>> page_csp_hashes_;
};

// The table built into the program: the boot page "/index.html"; no content-security hashes.
const AssetTable& embedded_asset_table();

// Looks `path` up in the built-in table.
std::optional<std::string> asset_bytes(std::string_view path);

// The MIME type the webview is told for an asset, from the path's extension.
std::string mime_type(std::string_view path);

// The built-in table as the framework asks for it: bytes and MIME type, or nothing.
platform::AssetLookup asset_lookup();

// Decompresses one complete Brotli stream; nothing when the data is corrupt, truncated or followed by more bytes.
std::optional<std::string> brotli_decompress(std::string_view compressed);

}  // namespace havenor
