#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The fuzzer's bytes as text.
inline std::string_view fuzz_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
