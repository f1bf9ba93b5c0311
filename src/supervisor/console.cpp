#include "supervisor/console.hpp"

#include <cstdio>

namespace havenor {

namespace {

void write_line(std::FILE* stream, std::string_view line) {
  // A closed or broken stream is not the caller's problem: console output is best effort.
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

void console_out(std::string_view line) { write_line(stdout, line); }
void console_err(std::string_view line) { write_line(stderr, line); }

}  // namespace havenor
