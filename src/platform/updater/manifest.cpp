/*
 * Turns the JSON of an update feed into a ReleaseManifest and picks the package for a platform
 * from it. The document may be an object with named fields or an array of six values in fixed
 * order; both go through read_field into a Fields record, which finish checks and moves into the
 * manifest. Repeated keys are recorded during parsing and looked up by JSON pointer, since the
 * parsed objects no longer show them. The first problem met ends the reading with an error text.
 */
#include "platform/updater/manifest.hpp"

#include <curl/curl.h>

#include <memory>

namespace havenor::platform::updater {

namespace {

using json = nlohmann::ordered_json;
using Failure = std::unexpected<std::string>;

Failure fail(std::string text) { return std::unexpected(std::move(text)); }

// How a value of the wrong type is named in a type error.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean `" + v.dump() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

// For example, a `notes` value of 5 gives "invalid type: integer `5`, expected a string".
Failure type_error(const json& v, std::string_view expected) {
  return fail("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

// An absolute URL, whatever its scheme; the download decides which schemes it fetches.
std::expected<std::string, std::string> read_url(const json& v) {
  if (!v.is_string()) return type_error(v, "a URL string");
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return fail("invalid value for `url`: out of memory");
  auto text = v.get<std::string>();
  // CURLU_NON_SUPPORT_SCHEME admits schemes this libcurl cannot fetch. No default scheme is
  // requested, so text such as example.com/app is refused.
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail("invalid value for `url`: " + std::string(curl_url_strerror(rc)));
  // The text is returned as the feed wrote it, not in the form curl parsed it into.
  return text;
}

std::expected<std::optional<std::string>, std::string> read_optional_string(const json& v) {
  // An explicit null ends up the same as a field that is absent.
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return type_error(v, "a string");
  return std::optional<std::string>(v.get<std::string>());
}

std::expected<Version, std::string> read_version(const json& v) {
  if (!v.is_string()) return type_error(v, "a semver version string");
  // A view into the document, so stripping the prefix copies nothing: v1.2.3 and vv1.2.3 both
  // reach parse_version as 1.2.3.
  std::string_view text = v.get_ref<const std::string&>();
  while (text.starts_with('v')) text.remove_prefix(1);
  return parse_version(text);
}

std::expected<std::optional<PublicationTime>, std::string> read_pub_date(const json& v) {
  if (v.is_null()) return std::optional<PublicationTime>();
  if (!v.is_string()) return type_error(v, "an RFC 3339 date-time string");
  auto time = parse_rfc3339(v.get_ref<const std::string&>());
  if (!time) return fail("invalid value for `pub_date`: " + time.error());
  return std::optional<PublicationTime>(*time);
}

// `pointer` names the object that holds the key, "" being the top level. A `url` given twice in
// the entry at /platforms/linux is found under that pointer with the key `url`.
bool repeated(const DuplicateKeys& duplicates, const std::string& pointer, const std::string& key) {
  auto found = duplicates.find(pointer);
  return found != duplicates.end() && found->second.contains(key);
}

std::expected<ReleasePackage, std::string> read_platform_entry(const json& v, const std::string& pointer,
                                                               const DuplicateKeys& duplicates) {
  if (!v.is_object()) return type_error(v, "a platform entry with `url` and `signature`");
  ReleasePackage package;
  // Presence is tracked apart from the values, so a member that was never read cannot pass for one
  // that was.
  bool has_url = false, has_signature = false;
  for (const auto& [key, value] : v.items()) {
    // Only the two fields used here are checked; other keys in an entry are ignored, repeated or
    // not.
    if ((key == "url" || key == "signature") && repeated(duplicates, pointer, key)) {
      return fail("duplicate field `" + key + "`");
    }
    if (key == "url") {
      // A null is a type error here, whereas finish treats a null top-level `url` as not set.
      auto url = read_url(value);
      if (!url) return fail(url.error());
      package.url = std::move(*url);
      has_url = true;
    } else if (key == "signature") {
      if (!value.is_string()) return type_error(value, "a string");
      package.signature = value.get<std::string>();
      has_signature = true;
    }
  }
  if (!has_url) return fail("missing field `url`");
  if (!has_signature) return fail("missing field `signature`");
  return package;
}

std::expected<std::optional<std::map<std::string, ReleasePackage>>, std::string> read_platforms(
    const json& v, const std::string& pointer, const DuplicateKeys& duplicates) {
  using Platforms = std::map<std::string, ReleasePackage>;
  // Null leaves the platforms unset, so finish asks for the top-level package. An empty object
  // gives a map that is set but empty, and the top-level package is then not read.
  if (v.is_null()) return std::optional<Platforms>();
  if (!v.is_object()) return type_error(v, "a map of platform entries");
  Platforms platforms;
  for (const auto& [key, value] : v.items()) {
    // One bad entry fails the whole manifest, even if it belongs to another platform. The pointer
    // must be spelled as in the duplicates record, or repeats inside the entry go unnoticed.
    auto entry = read_platform_entry(value, pointer + "/" + json_pointer_token(key), duplicates);
    if (!entry) return fail(entry.error());
    platforms[key] = std::move(*entry);
  }
  return std::optional<Platforms>(std::move(platforms));
}

// The fields both forms share, read in the order they appear.
struct Fields {
  std::optional<Version> version;
  std::optional<std::string> notes;
  std::optional<PublicationTime> pub_date;
  std::optional<std::map<std::string, ReleasePackage>> platforms;
  // These two point into the document, which must outlive this record. They stay unread until
  // finish knows whether they are needed, so a malformed top-level `url` does no harm beside
  // platform entries.
  const json* url = nullptr;
  const json* signature = nullptr;
};

// `pointer` is where the value stands in the document.
std::expected<void, std::string> read_field(Fields& f, const std::string& key, const json& value,
                                            const std::string& pointer, const DuplicateKeys& duplicates) {
  if (key == "version" || key == "name") {
    // Catches `version` and `name` given together, as both fill the same field. The same key given
    // twice is caught earlier through the duplicates record.
    if (f.version) return fail("duplicate field `version`");
    auto version = read_version(value);
    if (!version) return fail(version.error());
    f.version = std::move(*version);
  } else if (key == "notes") {
    auto notes = read_optional_string(value);
    if (!notes) return fail(notes.error());
    f.notes = std::move(*notes);
  } else if (key == "pub_date") {
    auto date = read_pub_date(value);
    if (!date) return fail(date.error());
    f.pub_date = *date;
  } else if (key == "platforms") {
    auto platforms = read_platforms(value, pointer, duplicates);
    if (!platforms) return fail(platforms.error());
    f.platforms = std::move(*platforms);
  } else if (key == "url") {
    f.url = &value;
  } else if (key == "signature") {
    f.signature = &value;
  }
  // Unknown keys also end here and count as success, so a feed may carry extra fields.
  return {};
}

// The top-level package, needed only when there are no platform entries.
std::expected<void, std::string> finish(Fields& f, ReleaseManifest& manifest) {
  if (!f.version) return fail("missing field `version`");
  manifest.version = std::move(*f.version);
  manifest.notes = std::move(f.notes);
  manifest.pub_date = f.pub_date;
  manifest.platforms = std::move(f.platforms);
  // Tests whether the map is set, not whether it has entries.
  if (manifest.platforms) return {};
  if (!f.url || f.url->is_null()) return fail("the `url` field was not set on the updater response");
  auto url = read_url(*f.url);
  if (!url) return fail(url.error());
  if (!f.signature || f.signature->is_null()) {
    return fail("the `signature` field was not set on the updater response");
  }
  if (!f.signature->is_string()) return type_error(*f.signature, "a string");
  manifest.package = ReleasePackage{std::move(*url), f.signature->get<std::string>()};
  return {};
}

// Limits the duplicate check at the top level to keys that read_field acts on; repeats of other
// keys are tolerated.
bool known_field(const std::string& key) {
  for (const char* known : {"version", "name", "notes", "pub_date", "platforms", "url", "signature"}) {
    if (key == known) return true;
  }
  return false;
}

}  // namespace

std::expected<ReleaseManifest, std::string> read_release_manifest_document(const json& document,
                                                                           const DuplicateKeys& duplicates) {
  Fields fields;
  if (document.is_object()) {
    for (const auto& [key, value] : document.items()) {
      if (known_field(key) && repeated(duplicates, "", key)) {
        // `name` is reported as `version`, the field it fills.
        return fail("duplicate field `" + std::string(key == "name" ? "version" : key) + "`");
      }
      const auto pointer = "/" + json_pointer_token(key);
      if (auto ok = read_field(fields, key, value, pointer, duplicates); !ok) return fail(ok.error());
    }
  } else if (document.is_array()) {
    // Values are told apart by position alone, so each place must be present; an optional one such
    // as notes is given as null.
    if (document.size() != 6) {
      return fail("invalid length " + std::to_string(document.size()) + ", expected a release manifest of six values");
    }
    // version, notes, pub_date, platforms, url, signature
    static constexpr const char* order[] = {"version", "notes", "pub_date", "platforms", "url", "signature"};
    for (std::size_t i = 0; i < 6; ++i) {
      // In this form the platforms stand at /3, so repeats in their entries are looked up under
      // /3/ and the key, not under /platforms/.
      const auto pointer = "/" + std::to_string(i);
      if (auto ok = read_field(fields, order[i], document[i], pointer, duplicates); !ok) return fail(ok.error());
    }
  } else {
    return type_error(document, "a release manifest");
  }
  ReleaseManifest manifest;
  if (auto ok = finish(fields, manifest); !ok) return fail(ok.error());
  // Goes through text to change from the ordered JSON type to the plain one, whose objects are
  // sorted by key, so the feed's own key order is not kept in raw.
  manifest.raw = nlohmann::json::parse(document.dump());
  return manifest;
}

std::expected<ReleaseManifest, std::string> read_release_manifest(std::string_view body) {
  // Filled by the parse below and valid only for that same document.
  DuplicateKeys duplicates;
  auto document = parse_feed_json(body, &duplicates);
  if (!document) return fail("invalid JSON: " + document.error());
  return read_release_manifest_document(*document, duplicates);
}

// The order of `keys` is the order of preference: with keys a and b and a feed that has only b,
// the entry for b is returned. A manifest without platforms gives its one package whatever the
// keys are.
std::expected<ReleasePackage, std::string> find_release_package(const ReleaseManifest& manifest,
                                                                std::span<const std::string> keys) {
  if (!manifest.platforms) {
    if (manifest.package) return *manifest.package;
    return fail("the `url` field was not set on the updater response");
  }
  for (const auto& key : keys) {
    if (auto found = manifest.platforms->find(key); found != manifest.platforms->end()) return found->second;
  }
  // Quotes and joins the keys for the error, so a and b appear as `["a", "b"]`.
  std::string list;
  for (const auto& key : keys) {
    if (!list.empty()) list += ", ";
    list += "\"" + key + "\"";
  }
  return fail("None of the fallback platforms `[" + list + "]` were found in the response `platforms` object");
}

}  // namespace havenor::platform::updater
