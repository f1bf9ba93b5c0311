/*
 * Unpacks a gzip-compressed tar into a staging folder next to an installed bundle, then swaps the
 * bundle found there into place. Staging clears the folder, has a worker thread unpack with
 * libarchive, and accepts the result only if it is a single .app folder. The StagedBundle it
 * returns owns the staging folder, and its destructor deletes that folder unless staging_ has been
 * emptied. Swapping consumes the StagedBundle, so a failed swap has to start again from the
 * package.
 */
#include "platform/updater/installer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/bundle_side_paths.hpp"
#include "platform/bundle_swap.hpp"
#include "platform/bundle_swap_guard.hpp"
#include "platform/checkpoint.hpp"
#include "platform/file_copy.hpp"

namespace havenor::platform::updater {

namespace {

using Failure = std::unexpected<std::string>;

Failure unpack_failure(const std::string& why) { return std::unexpected("Failed to unpack the update package: " + why); }

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// A link target that stays inside the bundle: relative, and never climbing out of the top folder (X.app).
bool link_stays_inside(std::string_view entry_path, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // Depth of the folder that holds the link.
  int depth = 0;
  std::filesystem::path entry(entry_path);
  for (const auto& part : entry.parent_path()) {
    if (part == "..") return false;
    // Parts that do not descend are left out of the count, so ./X.app/cur has depth 1 just like
    // X.app/cur.
    if (part != "." && !part.empty()) ++depth;
  }
  // For a link at X.app/Contents/cur the depth starts at 2. The target ../Other goes down to 1,
  // back up to 2, and passes; ../../Other reaches 0 at the second step and is refused. Testing at
  // each step also refuses a target that leaves the top folder and comes back in.
  for (const auto& part : std::filesystem::path(target)) {
    if (part == "..") {
      if (--depth < 1) return false;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return true;
}

bool has_dotdot(std::string_view path) {
  for (const auto& part : std::filesystem::path(path)) {
    if (part == "..") return true;
  }
  return false;
}

struct ArchiveReader {
  // Freed by the destructor, so the early returns in unpack_here need no cleanup. Keep the holder
  // a plain local: a copy would free the same handle twice.
  archive* a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
};
struct DiskWriter {
  archive* a = archive_write_disk_new();
  ~DiskWriter() { archive_write_free(a); }
};

std::expected<void, std::string> copy_entry_data(archive* in, archive* out) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int rc = archive_read_data_block(in, &block, &size, &offset);
    // Must come before the write: at the end of an entry there is no block to pass on.
    if (rc == ARCHIVE_EOF) return {};
    // ARCHIVE_WARN still means the step was done, so only codes below it end the unpacking. The
    // error text can be null, which std::string must not be given, hence the fallback.
    if (rc < ARCHIVE_WARN) return unpack_failure(archive_error_string(in) ? archive_error_string(in) : "read error");
    // The offset is passed along because a sparse entry may skip ranges between its blocks.
    if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN) {
      return unpack_failure(archive_error_string(out) ? archive_error_string(out) : "write error");
    }
  }
}

// Unpacks into the working folder of the calling thread; paths are relative, so the secure flags apply as meant.
std::expected<void, std::string> unpack_here(std::span<const std::uint8_t> package) {
  ArchiveReader reader;
  DiskWriter writer;
  if (!reader.a || !writer.a) return unpack_failure("out of memory");
  archive_read_support_filter_gzip(reader.a);
  archive_read_support_format_tar(reader.a);
  // Entry names go to disk as they stand. Putting an absolute staging path in front of them would
  // make SECURE_NOABSOLUTEPATHS refuse them.
  archive_write_disk_set_options(writer.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                               ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                               ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
  // libarchive reads straight from this memory, so the package must stay alive until the loop
  // ends; unpack_into sees to that by joining before it returns.
  if (archive_read_open_memory(reader.a, package.data(), package.size()) != ARCHIVE_OK) {
    return unpack_failure(archive_error_string(reader.a) ? archive_error_string(reader.a) : "not an archive");
  }
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(reader.a, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) {
      return unpack_failure(archive_error_string(reader.a) ? archive_error_string(reader.a) : "read error");
    }
    const char* name = archive_entry_pathname(entry);
    if (!name) return unpack_failure("an entry has no name");
    // Checked before archive_write_header, since that call is what creates the link on disk.
    if (const char* target = archive_entry_symlink(entry); target && !link_stays_inside(name, target)) {
      return unpack_failure("the link " + std::string(name) + " leads outside the bundle");
    }
    // A hard link names its target from the root of the archive, not from the link's own folder,
    // so no depth is counted and a single ".." is enough to refuse it.
    if (const char* target = archive_entry_hardlink(entry); target && (target[0] == '/' || has_dotdot(target))) {
      return unpack_failure("the link " + std::string(name) + " leads outside the bundle");
    }
    if (archive_write_header(writer.a, entry) < ARCHIVE_WARN) {
      return unpack_failure(archive_error_string(writer.a) ? archive_error_string(writer.a) : "write error");
    }
    if (archive_entry_size(entry) > 0) {
      if (auto copied = copy_entry_data(reader.a, writer.a); !copied) return copied;
    }
    if (archive_write_finish_entry(writer.a) < ARCHIVE_WARN) {
      return unpack_failure(archive_error_string(writer.a) ? archive_error_string(writer.a) : "write error");
    }
  }
  // Folder modes and times are applied at close.
  if (archive_write_close(writer.a) < ARCHIVE_WARN) {
    return unpack_failure(archive_error_string(writer.a) ? archive_error_string(writer.a) : "write error");
  }
  return {};
}

// The working folder is per process; this thread takes its own (unshare CLONE_FS) so that it may move into the
// staging folder without moving anybody else.
std::expected<void, std::string> unpack_into(std::span<const std::uint8_t> package, const std::filesystem::path& dir) {
  std::expected<void, std::string> result;
  std::thread worker([&] {
    // Has to precede chdir, which would otherwise move the whole process. Nothing is restored
    // afterwards because the thread ends with its folder.
    if (unshare(CLONE_FS) != 0) {
      result = unpack_failure("cannot take a working folder of its own: " + errno_text(errno));
      return;
    }
    if (chdir(dir.c_str()) != 0) {
      result = unpack_failure("cannot enter " + dir.string() + ": " + errno_text(errno));
      return;
    }
    result = unpack_here(package);
  });
  // The lambda holds references to this frame and writes result; the join ends both before result
  // is read.
  worker.join();
  return result;
}

// The one X.app folder that the unpacked package holds.
std::optional<std::filesystem::path> single_bundle(const std::filesystem::path& dir) {
  std::error_code ec;
  std::optional<std::filesystem::path> found;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // A second entry of whatever kind, even a stray file beside the bundle, rejects the package.
    if (found) return std::nullopt;
    found = it->path();
  }
  if (ec || !found || found->extension() != ".app") return std::nullopt;
  // symlink_status does not follow links, so an X.app that is itself a link is refused.
  if (std::filesystem::symlink_status(*found, ec).type() != std::filesystem::file_type::directory) return std::nullopt;
  return found;
}

}  // namespace

StagedBundle::StagedBundle(StagedBundle&& other) noexcept
    : staging_(std::exchange(other.staging_, {})),
      staged_(std::move(other.staged_)),
      target_(std::move(other.target_)) {}

StagedBundle::~StagedBundle() {
  // What is left of the attempt: the unpacked tree when nothing was swapped, else the staging folder itself.
  if (!staging_.empty()) (void)remove_tree(staging_);
}

std::expected<StagedBundle, std::string> stage_bundle_package(std::span<const std::uint8_t> package,
                                                             const std::filesystem::path& bundle) {
  StagedBundle result;
  const auto staging = install_staging_path(bundle);
  if (auto cleared = remove_tree(staging); !cleared) {  // left by an attempt that was interrupted
    return unpack_failure("cannot clear " + staging.string() + ": " + cleared.error().message());
  }
  // mkdir fails on an existing folder, so the clearing above must succeed first.
  if (mkdir(staging.c_str(), 0700) != 0) return unpack_failure("cannot create " + staging.string() + ": " + errno_text(errno));
  // Set as soon as the folder exists: from here each early return destroys result and with it the
  // partly unpacked tree.
  result.staging_ = staging;
  result.target_ = bundle;
  if (auto unpacked = unpack_into(package, staging); !unpacked) return std::unexpected(unpacked.error());
  auto staged = single_bundle(staging);
  if (!staged) return std::unexpected(std::string("The update package must hold exactly one application bundle"));
  result.staged_ = std::move(*staged);
  checkpoint("install.staged");
  return result;
}

std::expected<void, std::string> swap_staged_bundle(StagedBundle staged, const std::function<void()>& before_swap) {
  // Runs before the guard is taken, so the callback does not hold up an exit.
  if (before_swap) before_swap();
  BundleSwapGuard swapping;  // an exit waits until the bundle at the install path is whole
  if (!swap_bundle_into_place(staged.staged_, staged.target_)) {
    return std::unexpected(std::string("Failed to move the new app into place"));
  }
  // An old tree the swap kept (its removal was not yet safe, or failed) stays for the next attempt to clear.
  std::error_code ec;
  // The staged path is free after a plain swap. If something is still there, or its status cannot
  // be read, emptying staging_ keeps the destructor from deleting it.
  if (std::filesystem::symlink_status(staged.staged_, ec).type() != std::filesystem::file_type::not_found) {
    staged.staging_.clear();
  }
  checkpoint("install.swapped");
  return {};
}

std::expected<void, std::string> install_bundle_package(std::span<const std::uint8_t> package,
                                                        const std::filesystem::path& bundle,
                                                        const std::function<void()>& before_swap) {
  auto staged = stage_bundle_package(package, bundle);
  // A package that fails staging returns here, before before_swap has run.
  if (!staged) return std::unexpected(staged.error());
  return swap_staged_bundle(std::move(*staged), before_swap);
}

}  // namespace havenor::platform::updater
