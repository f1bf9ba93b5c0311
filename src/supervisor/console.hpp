#pragma once

#include <string_view>

namespace havenor {

// Each console line goes out in one stdio call, so lines from different threads never interleave.
void console_out(std::string_view line);
void console_err(std::string_view line);

}  // namespace havenor
