// A JSON reader that keeps what the manifest rules need and a plain DOM drops: member order and repeated keys.
#include <nlohmann/json.hpp>

#include "platform/updater/manifest.hpp"

namespace havenor::platform::updater {

namespace {

// Counts containers open at the same time: the 128th still opens, the next one is refused.
constexpr std::size_t max_depth = 128;

// Receives the parser's events and builds the document from them. stack_ holds the open
// containers, innermost last, and pointers_ holds the JSON pointer of each at the same index. A
// scalar is only inserted; a container is inserted and then pushed, so that what follows lands
// inside it.
class OrderedBuilder {
 public:
  using json = nlohmann::ordered_json;
  explicit OrderedBuilder(DuplicateKeys* duplicates) : duplicates_(duplicates) {}

  bool null() { return place(json(nullptr)); }
  bool boolean(bool v) { return place(json(v)); }
  bool number_integer(json::number_integer_t v) { return place(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return place(json(v)); }
  bool number_float(json::number_float_t v, const std::string&) { return place(json(v)); }
  bool string(json::string_t& v) { return place(json(std::move(v))); }
  bool binary(json::binary_t& v) { return place(json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& k) {
    auto* top = stack_.back();
    // Noted under the pointer of the enclosing object, while the earlier member is still there:
    // {"a":{"b":1,"b":2}} records "b" under "/a". A null duplicates_ turns the record off.
    if (duplicates_ && top->contains(k)) (*duplicates_)[pointers_.back()].insert(k);
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    // Drop the library's "[json.exception...] " tag; the rest says where and what.
    if (auto end = error_.find("] "); error_.starts_with("[json.exception") && end != std::string::npos) {
      error_.erase(0, end + 2);
    }
    return false;
  }

  json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  // Inserts a value where the parser stands and returns it with its pointer.
  std::pair<json*, std::string> insert(json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return {&root_, ""};
    }
    auto* top = stack_.back();
    if (top->is_array()) {
      top->push_back(std::move(value));
      return {&top->back(), pointers_.back() + "/" + std::to_string(top->size() - 1)};
    }
    // Finds the existing member or appends a new one, so a repeated key keeps its first place and
    // takes its last value: {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
    auto& slot = (*top)[key_];
    slot = std::move(value);
    return {&slot, pointers_.back() + "/" + json_pointer_token(key_)};
  }
  bool place(json value) {
    insert(std::move(value));
    return true;
  }
  bool open(json container) {
    // Deeper documents are refused: building and copying them recurses, and their pointers grow with the square.
    if (stack_.size() >= max_depth) {
      // Set by hand, because a handler that returns false stops the parser without a call to
      // parse_error.
      error_ = "recursion limit exceeded";
      return false;
    }
    auto [at, pointer] = insert(std::move(container));
    // The address stays good while the container is open: only the innermost container grows, and
    // growth moves just its own elements, none of which is on the stack then.
    stack_.push_back(at);
    pointers_.push_back(std::move(pointer));
    return true;
  }
  bool close() {
    stack_.pop_back();
    pointers_.pop_back();
    return true;
  }

  json root_;
  std::vector<json*> stack_;
  std::vector<std::string> pointers_;
  std::string key_;
  std::string error_;
  DuplicateKeys* duplicates_;
};

}  // namespace

std::string json_pointer_token(std::string_view key) {
  std::string out;
  for (char c : key) {
    // The tilde is escaped as well, or a key "~1" would read back as "/". "a/b~c" becomes
    // "a~1b~0c".
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

std::expected<nlohmann::ordered_json, std::string> parse_feed_json(std::string_view text, DuplicateKeys* duplicates) {
  OrderedBuilder builder(duplicates);
  bool ok = nlohmann::ordered_json::sax_parse(text.begin(), text.end(), &builder);
  if (!ok) return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return std::move(builder.root());
}

}  // namespace havenor::platform::updater
