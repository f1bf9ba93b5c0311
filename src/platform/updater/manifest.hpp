#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/updater/semver.hpp"

namespace havenor::platform::updater {

// A package entry: where to download it and its minisign signature (Base64 of the signature file).
struct ReleasePackage {
  std::string url;
  std::string signature;
};

// An RFC 3339 publication time: the instant and the offset it was written with.
struct PublicationTime {
  std::chrono::sys_time<std::chrono::nanoseconds> instant;
  std::chrono::minutes offset{0};
};

// The release manifest a feed address serves.
struct ReleaseManifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<PublicationTime> pub_date;
  std::optional<std::map<std::string, ReleasePackage>> platforms;  // absent when missing or null
  std::optional<ReleasePackage> package;  // the top-level pair; only read when platforms is absent
  nlohmann::json raw;                     // the document as received
};

// Keys that appear more than once in an object, by the JSON pointer of that object ("" for the document).
using DuplicateKeys = std::map<std::string, std::set<std::string>>;

// A key as one step of a JSON pointer ("~" and "/" escaped).
std::string json_pointer_token(std::string_view key);

// Parses JSON text without losing what a plain DOM forgets: repeated keys (the last value stands, at the first
// one's place) and member order. The error is the reader's description of the first syntax error.
std::expected<nlohmann::ordered_json, std::string> parse_feed_json(std::string_view text, DuplicateKeys* duplicates);

// Reads a manifest from the feed body's text. Errors: "missing field `{name}`", "duplicate field `{name}`",
// "invalid value for `pub_date`: {error}", the version parser's text, "the `url` field was not set on the updater
// response", "the `signature` field was not set on the updater response", "invalid type: {what}, expected {what}"
// and the JSON reader's syntax errors prefixed "invalid JSON: ". Any thread.
std::expected<ReleaseManifest, std::string> read_release_manifest(std::string_view body);

// The same, for a document already parsed, with the repeated keys parse_feed_json reported.
std::expected<ReleaseManifest, std::string> read_release_manifest_document(const nlohmann::ordered_json& document,
                                                                           const DuplicateKeys& duplicates = {});

// The package for this platform: the first of `keys` present in platforms, or the top-level pair when the
// manifest has no platforms. Error: "None of the fallback platforms `[\"k1\", \"k2\"]` were found in the response
// `platforms` object".
std::expected<ReleasePackage, std::string> find_release_package(const ReleaseManifest& manifest,
                                                                std::span<const std::string> keys);

// Parses an RFC 3339 date-time ("2024-05-01T12:00:00Z", "2024-05-01T12:00:00.5+02:00").
std::expected<PublicationTime, std::string> parse_rfc3339(std::string_view text);

}  // namespace havenor::platform::updater
