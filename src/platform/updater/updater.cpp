#include "platform/updater/updater.hpp"

#include <curl/curl.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/paths.hpp"
#include "platform/updater/http_client.hpp"
#include "platform/updater/installer.hpp"
#include "platform/updater/minisign.hpp"
#include "platform/version.hpp"

namespace havenor::platform::updater {

namespace {

// A release manifest is a few KiB; a feed that sends more than this is refused rather than held in memory.
constexpr std::size_t max_feed_body = std::size_t{16} << 20;

using Failure = std::unexpected<std::string>;

Failure fail(std::string text) { return std::unexpected(std::move(text)); }

std::expected<void, std::string> check_url(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return fail("invalid URL `" + url + "`: out of memory");
  CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail("invalid URL `" + url + "`: " + curl_url_strerror(rc));
  return {};
}

bool success(long status) { return status >= 200 && status <= 299; }

// Feeds the package's bytes to the verifier on a thread of its own while the receiving thread goes on reading, so
// that hashing and receiving overlap. The pieces arrive in order and back to back in the body, so the work is one
// range [next, end): the receiver extends it, the hashing thread consumes it.
class BackgroundHash final : public BodyObserver {
 public:
  explicit BackgroundHash(PackageVerifier& verifier) : verifier_(verifier) {
    try {
      worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to spare: hash on the receiving thread instead.
    }
  }
  ~BackgroundHash() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  void kept(std::span<const std::uint8_t> piece) override {
    if (!worker_.joinable()) {
      verifier_.update(piece);
      return;
    }
    bool enough = false;
    {
      std::lock_guard lock(mutex_);
      // After settle() the range is empty and may start afresh wherever the body now lies.
      if (next_ == end_) next_ = piece.data();
      end_ = piece.data() + piece.size();
      enough = std::size_t(end_ - next_) >= batch;
    }
    if (enough) changed_.notify_all();
  }

  void settle() override {
    std::unique_lock lock(mutex_);
    flushing_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return next_ == end_; });
    flushing_ = false;
  }

 private:
  // The hashing thread wakes for this much at a time (or for the rest, on settle()), not for every small piece.
  static constexpr std::size_t batch = std::size_t(1) << 20;

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] {
        return stopping_ || (next_ != end_ && (flushing_ || std::size_t(end_ - next_) >= batch));
      });
      if (next_ == end_) return;
      std::span<const std::uint8_t> range(next_, end_);
      lock.unlock();
      verifier_.update(range);
      lock.lock();
      next_ = range.data() + range.size();
      changed_.notify_all();
    }
  }

  PackageVerifier& verifier_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::uint8_t* next_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  bool flushing_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace

std::string updater_user_agent() { return std::string("havenor-updater/") + build_version; }

std::vector<std::string> platform_keys() {
  const std::string os_arch = std::string(target_os) + "-" + target_arch;
  return {os_arch + "-" + bundle_type, os_arch};
}

std::optional<std::filesystem::path> bundle_of_executable(const std::filesystem::path& executable) {
  auto macos = executable.parent_path();
  auto contents = macos.parent_path();
  auto bundle = contents.parent_path();
  if (executable.filename().empty() || macos.filename() != "MacOS" || contents.filename() != "Contents" ||
      bundle.extension() != ".app") {
    return std::nullopt;
  }
  return bundle;
}

UpdaterBuilder::UpdaterBuilder(UpdaterConfig config) : config_(std::move(config)) {}

UpdaterBuilder& UpdaterBuilder::version_comparator(VersionComparator comparator) {
  comparator_ = std::move(comparator);
  return *this;
}

std::expected<Updater, std::string> UpdaterBuilder::build() const {
  if (config_.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  auto current = parse_version(config_.current_version);
  if (!current) return fail(current.error());
  std::filesystem::path executable;
  if (config_.executable_path) {
    executable = *config_.executable_path;
  } else {
    if (!running_executable()) return fail(running_executable().error().message());
    executable = *running_executable();
  }
  auto bundle = bundle_of_executable(executable);
  if (!bundle) return fail("Failed to determine updater package extract path.");
  Updater updater;
  updater.config_ = config_;
  updater.current_ = std::move(*current);
  updater.comparator_ = comparator_ ? comparator_ : [](Version running, Version release) {
    return compare_versions(release, running) > 0;
  };
  updater.extract_path_ = std::move(*bundle);
  return updater;
}

std::expected<std::optional<Update>, std::string> Updater::check() const {
  const HttpHeaders headers = with_default_accept(config_.headers, "application/json");
  std::optional<std::string> remembered;
  std::optional<ReleaseManifest> manifest;
  for (const auto& endpoint : config_.endpoints) {
    if (auto ok = check_url(endpoint); !ok) return fail(ok.error());
    HttpRequest request{endpoint, headers, config_.ca_file, config_.connect_timeout, config_.check_timeout, {},
                        max_feed_body};
    auto response = http_get(request);
    if (!response) {
      remembered = response.error();
      continue;
    }
    if (!success(response->status)) continue;
    if (response->status == 204) return std::optional<Update>();
    if (response->body_error) return fail(*response->body_error);
    DuplicateKeys duplicates;
    std::string_view body(reinterpret_cast<const char*>(response->body.data()), response->body.size());
    auto document = parse_feed_json(body, &duplicates);
    if (!document) return fail("error decoding response body for url (" + endpoint + ")");
    auto read = read_release_manifest_document(*document, duplicates);
    if (!read) {
      remembered = read.error();
      continue;
    }
    remembered.reset();
    manifest = std::move(*read);
    break;
  }
  if (remembered) return fail(*remembered);
  if (!manifest) return fail("Could not fetch a valid release JSON from the remote");

  const bool offered = comparator_(current_, manifest->version);
  // The package is looked up before the rule's answer counts: a release without one fails even when not offered.
  const auto keys = platform_keys();
  auto package = find_release_package(*manifest, keys);
  if (!package) return fail(package.error());
  if (!offered) return std::optional<Update>();

  Update update;
  update.version = to_string(manifest->version);
  update.current_version = config_.current_version;
  update.notes = manifest->notes;
  update.pub_date = manifest->pub_date;
  update.download_url = package->url;
  update.signature = package->signature;
  update.raw_json = std::move(manifest->raw);
  update.settings = InstallSettings{config_.headers,        config_.ca_file, config_.connect_timeout,
                                    config_.download_stall_timeout, config_.pubkey,  keys.front(),
                                    extract_path_,          config_.on_before_replace};
  return std::optional<Update>(std::move(update));
}

std::expected<std::vector<std::uint8_t>, std::string> Update::download() const {
  // Key and signature are read before the first byte, so a prehashed package is hashed as it arrives; their faults
  // still come after the status and the body.
  PackageVerifier verifier(signature, settings.pubkey);
  HttpRequest request{download_url,
                      with_default_accept(settings.headers, "application/octet-stream"),
                      settings.ca_file,
                      settings.connect_timeout,
                      {},
                      settings.download_stall_timeout};
  std::optional<BackgroundHash> hashing;
  if (verifier.wants_bytes()) request.body_observer = &hashing.emplace(verifier);
  auto response = http_get(request);
  hashing.reset();
  if (!response) return fail(response.error());
  if (!success(response->status)) {
    return fail("`Download request failed with status: " + std::to_string(response->status) + " " +
                reason_phrase(response->status) + "`");
  }
  if (response->body_error) return fail(*response->body_error);
  if (auto verified = verifier.finish(response->body); !verified) return fail(verified.error());
  return std::move(response->body);
}

std::expected<StagedBundle, std::string> Update::stage(std::vector<std::uint8_t> package) const {
  return stage_bundle_package(package, settings.extract_path);
}

std::expected<void, std::string> Update::install(StagedBundle staged) const {
  return swap_staged_bundle(std::move(staged), settings.on_before_replace);
}

}  // namespace havenor::platform::updater
