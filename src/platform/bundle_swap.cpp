#include "platform/bundle_swap.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "platform/file_copy.hpp"

namespace havenor::platform {

namespace {

int real_exchange(const char* a, const char* b) {
  return renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0 ? 0 : errno;
}

int real_rename(const char* from, const char* to) { return ::rename(from, to) == 0 ? 0 : errno; }

std::error_code from_errno(int err) { return {err, std::generic_category()}; }

bool exists_no_follow(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found && !ec;
}

}  // namespace

std::filesystem::path bundle_aside_path(const std::filesystem::path& installed) {
  auto aside = installed;
  aside += ".old";
  return aside;
}

std::error_code swap_bundle_into_place(const std::filesystem::path& staged, const std::filesystem::path& installed) {
  return swap_bundle_into_place(staged, installed, BundleSwapCalls{real_exchange, real_rename});
}

std::error_code swap_bundle_into_place(const std::filesystem::path& staged, const std::filesystem::path& installed,
                                       const BundleSwapCalls& calls) {
  const auto aside = bundle_aside_path(installed);
  remove_tree(aside);  // left by an attempt that was interrupted
  if (!exists_no_follow(staged)) return from_errno(ENOENT);

  int err = calls.exchange(staged.c_str(), installed.c_str());
  if (err == 0) {
    remove_tree(staged);  // the old tree now stands there
    return {};
  }
  if (err == ENOENT && !exists_no_follow(installed)) {
    err = calls.rename(staged.c_str(), installed.c_str());
    return err == 0 ? std::error_code() : from_errno(err);
  }
  if (err != EINVAL && err != ENOTSUP && err != ENOSYS) return from_errno(err);

  // No atomic exchange here: move the old tree aside, the new one in, and put the old one back on failure.
  if (exists_no_follow(aside)) return from_errno(EEXIST);
  if (int e = calls.rename(installed.c_str(), aside.c_str()); e != 0) return from_errno(e);
  if (int e = calls.rename(staged.c_str(), installed.c_str()); e != 0) {
    calls.rename(aside.c_str(), installed.c_str());
    return from_errno(e);
  }
  remove_tree(aside);
  return {};
}

}  // namespace havenor::platform
