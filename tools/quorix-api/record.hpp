#pragma once

#include <optional>
#include <string>

namespace quorix {

// Writes {"pid", "argv", "env", "port"} as JSON to the path, atomically (temporary file, then rename), so a reader
// never sees half a record.
void write_record(const std::string& path, int argc, char** argv, std::optional<int> port);

}  // namespace quorix
