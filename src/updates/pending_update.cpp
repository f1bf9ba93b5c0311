/*
 * Stores the record of an update as a small JSON file and reads it back. A write builds the text,
 * fills and flushes a temporary file in the same folder, then renames it over the record, so a
 * reader finds either the old record or the whole new one. A read loads the file and checks its
 * encoding, then feeds a strict event reader that refuses mistyped, repeated or missing fields yet
 * passes over unknown members. A missing location, a failed read and malformed text all come back
 * as no record, and failed writes or removals go unreported.
 */
#include "updates/pending_update.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/fd/fd_io.hpp"
#include "platform/file_copy.hpp"
#include "platform/utf8.hpp"
#include "updates/locations.hpp"

namespace havenor {

namespace fs = std::filesystem;

namespace {

// A JSON string: quotation mark, reverse solidus and control characters escaped, everything else as UTF-8.
// Bytes that are not UTF-8 become U+FFFD so that the record stays readable.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.front());
    const std::size_t n = platform::utf8_sequence_length(text);
    // A length of zero marks bytes that do not start a valid sequence. One byte is dropped for
    // each replacement character, so valid text right after a bad byte is kept.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
      continue;
    }
    if (n > 1) {
      out.append(text.substr(0, n));
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
    text.remove_prefix(n);
  }
  out += '"';
}

// Sees the parse as a stream of events, which shows duplicate keys and how each number was written.
class RecordReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  using json = nlohmann::json;

  std::optional<PendingUpdate> result() const {
    // The top-level container must have closed and all four bits be set. The array ["2.0","1.9",0]
    // closes properly but leaves 0b0111, so it gives no record.
    if (!finished_ || seen_ != all_fields) return std::nullopt;
    return record_;
  }

  bool null() override { return scalar(Kind::other); }
  bool boolean(bool value) override {
    bool_ = value;
    return scalar(Kind::boolean);
  }
  bool number_integer(json::number_integer_t) override { return scalar(Kind::other); }  // signed: never ours
  bool number_unsigned(json::number_unsigned_t value) override {
    // A number too large for the field is given the kind that no field accepts. 4294967296
    // therefore fails as "attempts" but does no harm in an unknown member.
    if (value > std::numeric_limits<std::uint32_t>::max()) return scalar(Kind::other);
    unsigned_ = static_cast<std::uint32_t>(value);
    return scalar(Kind::unsigned32);
  }
  bool number_float(json::number_float_t, const json::string_t&) override { return scalar(Kind::other); }
  bool string(json::string_t& value) override {
    string_ = std::move(value);
    return scalar(Kind::string);
  }
  bool binary(json::binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Container::object); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Container::array); }
  bool end_array() override { return close(); }

  bool key(json::string_t& name) override {
    if (depth_ != 1) return true;  // inside a skipped member
    field_ = field_named(name);
    if (field_ == skipped) return true;
    // The bit is set when a value is stored, so it is already there when the same name comes round
    // again. Returning false from an event stops the whole parse.
    if (seen_ & bit(field_)) return false;  // a member given twice
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // The kind of a scalar just seen; other covers null, negative and fractional numbers and those
  // out of range, which fit no field.
  enum class Kind { string, unsigned32, boolean, other };
  enum class Container { none, object, array };
  static constexpr int skipped = -1;
  static constexpr unsigned all_fields = 0b1111;
  static constexpr unsigned bit(int field) { return 1u << field; }

  // The numbers serve as bit positions in seen_ and also as array positions, so
  // ["2.0","1.9",0,false] reads the same as the object with these four names. Reordering them
  // would change how arrays are read.
  static int field_named(std::string_view name) {
    if (name == "target") return 0;
    if (name == "from") return 1;
    if (name == "attempts") return 2;
    if (name == "reverted") return 3;
    return skipped;
  }

  static Kind kind_of(int field) {
    switch (field) {
      case 0:
      case 1:
        return Kind::string;
      case 2:
        return Kind::unsigned32;
      default:
        return Kind::boolean;
    }
  }

  // The field that a value at the top level fills, or `skipped`.
  int current_field() const { return top_ == Container::object ? field_ : index_; }

  bool store(int field, Kind kind) {
    // The kind is compared before anything is moved, so the value taken below is the one the
    // latest event left behind.
    if (kind != kind_of(field)) return false;
    switch (field) {
      case 0:
        record_.target = std::move(string_);
        break;
      case 1:
        record_.from = std::move(string_);
        break;
      case 2:
        record_.attempts = unsigned_;
        break;
      default:
        record_.reverted = bool_;
        break;
    }
    seen_ |= bit(field);
    return true;
  }

  // A value directly inside the top-level container (or the top-level value itself).
  bool top_value(Kind kind) {
    // Index 4 means that four elements are already stored; without this stop a fifth would be
    // handled as field 4.
    if (top_ == Container::array && index_ >= 4) return false;  // more than four elements
    const int field = current_field();
    // Advanced after the field is taken, so that the first element fills field 0.
    if (top_ == Container::array) ++index_;
    if (field == skipped) return true;
    return store(field, kind);
  }

  bool scalar(Kind kind) {
    if (depth_ == 0) return false;  // a bare scalar is no record
    // Deeper values can belong just to an unknown member, since open refuses a container anywhere
    // else inside the record. They are accepted and ignored.
    if (depth_ > 1) return true;
    return top_value(kind);
  }

  // The outermost container may be an object or an array and decides how values find their fields.
  // One level down, a container is let through just as the value of an unknown member; from there
  // on nesting is merely counted.
  bool open(Container container) {
    if (depth_ == 0) {
      top_ = container;
    } else if (depth_ == 1) {
      if (top_ == Container::array) return false;  // an element of the wrong type
      if (field_ != skipped) return false;          // a field holding a container
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    // Depth returns to zero when the outermost container closes, which is what tells a complete
    // record from a partial one.
    if (depth_ == 0) finished_ = true;
    return true;
  }

  PendingUpdate record_;
  unsigned seen_ = 0;
  int depth_ = 0;
  Container top_ = Container::none;
  // The member whose value is expected next; used for objects, while index_ plays that part for
  // arrays.
  int field_ = skipped;
  int index_ = 0;
  bool finished_ = false;
  // The latest scalar waits here and in the two members below until store moves it into the
  // record; for ignored values it is simply overwritten.
  std::string string_;
  std::uint32_t unsigned_ = 0;
  bool bool_ = false;
};

// A signal may interrupt the flush before it is done, so that one error is tried again and others
// are returned.
int fsync_retrying(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// A fresh file beside the record, unique to this process and call.
struct TempFile {
  fs::path path;
  int fd = -1;
};

// The name is the record's own path plus a suffix, which keeps both files in one folder and so
// lets the rename replace the record in a single step. The process number separates processes and
// the atomic counter separates calls within one.
std::optional<TempFile> create_temp_beside(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    TempFile temp;
    temp.path = fs::path(target.native() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // O_EXCL makes the open fail if the name exists, so a file left by an earlier process with the
    // same number is not written into; the loop goes on to the next counter value.
    temp.fd = ::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (temp.fd >= 0) return temp;
    // A taken name or an interruption is worth another try. Other errors, such as a missing
    // folder, would come back each time.
    if (errno != EEXIST && errno != EINTR) return std::nullopt;
  }
  return std::nullopt;
}

// Writes and flushes the text, then closes the file; false on any failure.
bool fill_and_close(int fd, std::string_view text) {
  // The flush is tried after a complete write, and the close below runs in either case so that the
  // descriptor is not leaked. Flushing ahead of the rename keeps a crash from leaving the record's
  // name on a file whose contents were not yet stored.
  bool ok = platform::write_all(fd, text).has_value() && fsync_retrying(fd) == 0;
  if (::close(fd) != 0 && errno != EINTR) ok = false;
  return ok;
}

// An empty file gives an empty string, not an absent one; the parser then refuses it. An error
// midway discards what was read so far.
std::optional<std::string> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::string pending_update_text(const PendingUpdate& record) {
  std::string out = "{\n  \"target\": ";
  append_json_string(out, record.target);
  out += ",\n  \"from\": ";
  append_json_string(out, record.from);
  out += ",\n  \"attempts\": ";
  out += std::to_string(record.attempts);
  out += ",\n  \"reverted\": ";
  out += record.reverted ? "true" : "false";
  out += "\n}";
  return out;
}

std::optional<PendingUpdate> parse_pending_update(std::string_view text) {
  // Checked up front so that invalid bytes are refused wherever they stand, even inside a member
  // that the reader would skip.
  if (!platform::is_valid_utf8(text)) return std::nullopt;
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;  // the JSON reader would skip a byte-order mark
  RecordReader reader;
  // The last two arguments make the parser refuse text after the record and refuse comments.
  const bool parsed = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true, false);
  if (!parsed) return std::nullopt;
  return reader.result();
}

void write_pending_update(const PendingUpdate& record) {
  auto path = pending_update_path();
  if (!path) return;
  std::error_code ignored;
  fs::create_directories(path->parent_path(), ignored);
  const std::string text = pending_update_text(record);
  auto temp = create_temp_beside(*path);
  if (!temp) return;
  // The rename is attempted once the file is complete. If either step fails the temporary file is
  // removed and the earlier record stays as it was.
  if (!fill_and_close(temp->fd, text) || ::rename(temp->path.c_str(), path->c_str()) != 0) {
    ::unlink(temp->path.c_str());
    return;
  }
  (void)platform::flush_folder(path->parent_path());  // the rename made durable; a failure only weakens that
}

std::optional<PendingUpdate> read_pending_update() {
  auto path = pending_update_path();
  if (!path) return std::nullopt;
  auto text = read_whole_file(*path);
  if (!text) return std::nullopt;
  return parse_pending_update(*text);
}

void remove_pending_update() {
  auto path = pending_update_path();
  if (!path) return;
  std::error_code ignored;
  // Removing a record that is not there is no error, so this can be called without checking first.
  fs::remove(*path, ignored);
}

}  // namespace havenor
