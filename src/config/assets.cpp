/*
 * Serves the embedded web content from its compressed form. A lookup goes from asset_lookup
 * through asset_bytes to the one built-in AssetTable, which finds the path and hands the data to
 * brotli_decompress; mime_type then adds the type from the extension. Nothing is cached, so each
 * lookup decompresses again and shares no mutable state with others.
 */
#include "config/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>
#include <utility>

namespace havenor {

// The table keeps only a span over the assets, so their storage must outlive it; the hashes are
// moved in and owned.
AssetTable::AssetTable(std::span<const CompressedAsset> assets, std::vector<std::string> global_csp_hashes,
                       std::map<std::string, std::vector<std::string>, std::less<>> page_csp_hashes)
    : assets_(assets), global_csp_hashes_(std::move(global_csp_hashes)), page_csp_hashes_(std::move(page_csp_hashes)) {}

// Scans in order and returns the first match, so a duplicate path later in the list is never
// reached.
std::optional<std::string> AssetTable::get(std::string_view path) const {
  for (const auto& asset : assets_) {
    if (asset.path == path) return brotli_decompress(asset.compressed);
  }
  return std::nullopt;
}

std::vector<std::string> AssetTable::csp_hashes(std::string_view path) const {
  std::vector<std::string> hashes = global_csp_hashes_;
  // The map's transparent std::less<> lets a string_view be looked up without building a string. A
  // page with no entry gets the global hashes alone.
  auto own = page_csp_hashes_.find(path);
  if (own != page_csp_hashes_.end()) hashes.insert(hashes.end(), own->second.begin(), own->second.end());
  return hashes;
}

const AssetTable& embedded_asset_table() {
  // Built on the first call; C++ makes this initialisation happen once even when threads race to
  // it.
  static const AssetTable table(embedded::assets());
  return table;
}

std::optional<std::string> asset_bytes(std::string_view path) { return embedded_asset_table().get(path); }

// Compares whole suffixes and is case-sensitive: "/data.json" does not match ".js", while
// "/LOGO.PNG" falls through to the generic type.
std::string mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> by_extension{{
      {".html", "text/html"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
  }};
  for (const auto& [extension, type] : by_extension) {
    if (path.ends_with(extension)) return std::string(type);
  }
  return "application/octet-stream";
}

platform::AssetLookup asset_lookup() {
  return [](std::string_view path) -> std::optional<platform::Asset> {
    auto bytes = asset_bytes(path);
    if (!bytes) return std::nullopt;
    return platform::Asset{std::move(*bytes), mime_type(path)};
  };
}

// The output size is not known beforehand, so the stream is decoded in pieces of up to 16,384
// bytes.
std::optional<std::string> brotli_decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::string output;
  std::array<uint8_t, 16384> chunk;
  // These two live outside the loop because the decoder advances them from call to call; the
  // output pair is reset each turn.
  size_t available_in = compressed.size();
  auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  for (;;) {
    size_t available_out = chunk.size();
    uint8_t* next_out = chunk.data();
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // available_out now holds the unused room: 6,384 left means 10,000 bytes were written.
    output.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return std::nullopt;
      return output;
    }
    // Corrupt data, or a stream that ends before its last block: the partial buffer is dropped.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
  }
}

}  // namespace havenor
