/*
 * Checks the whole text before decoding any of it, so bad input yields a message and no partial
 * output. A table built at compile time maps each byte to its six-bit value or to a marker for
 * bytes outside the alphabet.
 */
#include "platform/updater/base64.hpp"

#include <array>
#include <cstdint>

namespace havenor::platform::updater {

namespace {

constexpr std::uint8_t invalid = 0xff;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(invalid);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = std::uint8_t(i);
  return table;
}

constexpr auto table = make_table();

std::string symbol_error(const char* what, unsigned char byte, std::size_t offset) {
  return std::string(what) + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  // Symbols first, then the padding run; "=" followed by anything but "=" is a misplaced symbol.
  std::size_t symbols = text.find('=');
  if (symbols == std::string_view::npos) symbols = text.size();
  for (std::size_t i = 0; i < symbols; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (table[byte] == invalid) return std::unexpected(symbol_error("Invalid symbol ", byte, i));
  }
  for (std::size_t i = symbols; i < text.size(); ++i) {
    // Reports the first "=", not the byte after it: "QQ=A" gives symbol 61 at offset 2.
    if (text[i] != '=') return std::unexpected(symbol_error("Invalid symbol ", '=', symbols));
  }
  const std::size_t padding = text.size() - symbols;
  const std::size_t tail = symbols % 4;
  if (tail == 1) return std::unexpected("Invalid input length: " + std::to_string(symbols));
  // A tail of 2 needs two "=", a tail of 3 needs one; the outer modulo turns 4 into 0 for complete
  // groups.
  if (padding != (4 - tail) % 4) return std::unexpected(std::string("Invalid padding"));
  if (tail != 0) {
    // The last symbol of a short group must leave its unused low bits clear.
    auto last = static_cast<unsigned char>(text[symbols - 1]);
    // Two symbols carry 12 bits for one byte, leaving 4 over; three carry 18 for two, leaving 2.
    // "QR==" fails, since R is 17 and 17 & 0x0f is 1.
    const std::uint8_t unused_mask = tail == 2 ? 0x0f : 0x03;
    if (table[last] & unused_mask) return std::unexpected(symbol_error("Invalid last symbol ", last, symbols - 1));
  }

  std::string out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    // Bits already written drift upwards and the mask below drops them. For "QQ==", acc is 16 * 64
    // + 16 = 1040 with 12 bits; shifted right by 4 that is 65, "A".
    acc = (acc << 6) | table[static_cast<unsigned char>(text[i])];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

}  // namespace havenor::platform::updater
