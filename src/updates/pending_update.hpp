#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace havenor {

// An installed update on probation; it lives only in pending_update_file across starts.
struct PendingUpdate {
  std::string target;  // the version that was installed
  std::string from;    // the version it replaced
  std::uint32_t attempts = 0;  // launches of the new version so far
  bool reverted = false;       // true once the previous version was put back

  bool operator==(const PendingUpdate&) const = default;
};

// The record's file text: six lines, two-space indent, members in field order, "}" as the last byte.
std::string pending_update_text(const PendingUpdate& record);

// The record that `text` holds, or absent when it is not a usable record (the reason is not kept).
std::optional<PendingUpdate> parse_pending_update(std::string_view text);

// Writes the record to pending_update_file through a flushed temporary file renamed over it, so that the file
// always holds either the old or the new record. Creates the folders it needs; failures are ignored.
void write_pending_update(const PendingUpdate& record);

// The record in pending_update_file; absent when there is none or it cannot be used. Never touches the file.
std::optional<PendingUpdate> read_pending_update();

// Removes pending_update_file; a failure is ignored, and nothing is done without a location.
void remove_pending_update();

}  // namespace havenor
