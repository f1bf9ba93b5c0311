#include "platform/file_copy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/fd/fd_io.hpp"

namespace havenor::platform {

namespace {

std::error_code errno_code(int err) { return {err, std::generic_category()}; }
std::unexpected<std::error_code> last_error() { return std::unexpected(errno_code(errno)); }

// Closes on scope exit; close errors of a descriptor only read from do not matter.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result (a written file's last error may only show here).
  std::expected<void, std::error_code> close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return last_error();
    return {};
  }

 private:
  int fd_;
};

std::expected<void, std::error_code> remove_entry(int parent, const char* name);

// The names in the open folder `dir`, "." and ".." left out.
std::expected<std::vector<std::string>, std::error_code> names_in(int dir) {
  const int listing_fd = ::dup(dir);
  if (listing_fd < 0) return last_error();
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    const int err = errno;
    ::close(listing_fd);
    return std::unexpected(errno_code(err));
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(listing);
    if (item == nullptr) break;
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(listing);
  if (err != 0) return std::unexpected(errno_code(err));
  return names;
}

// Opens the folder `name` in `parent` without following a link; a folder of ours that we may not list or change is
// given the owner's full rights first.
std::expected<Fd, std::error_code> open_folder_to_empty(int parent, const char* name) {
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::unexpected(errno_code(EACCES));
    if (::fchmodat(parent, name, (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
    fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return last_error();
  Fd folder(fd);
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return last_error();
  if ((st.st_mode & S_IRWXU) != S_IRWXU && st.st_uid == ::geteuid()) {
    if (::fchmod(folder.get(), (st.st_mode & 07777) | S_IRWXU) != 0) return last_error();
  }
  return folder;
}

std::expected<void, std::error_code> remove_folder(int parent, const char* name) {
  {
    auto folder = open_folder_to_empty(parent, name);
    if (!folder) return std::unexpected(folder.error());
    auto names = names_in(folder->get());
    if (!names) return std::unexpected(names.error());
    for (const auto& entry : *names) {
      if (auto removed = remove_entry(folder->get(), entry.c_str()); !removed) return removed;
    }
  }
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return last_error();
  return {};
}

// Removes the entry `name` of the folder `parent` (a path relative to it, or an absolute one).
std::expected<void, std::error_code> remove_entry(int parent, const char* name) {
  struct stat st {};
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return last_error();
  }
  if (S_ISDIR(st.st_mode)) return remove_folder(parent, name);
  if (::unlinkat(parent, name, 0) != 0 && errno != ENOENT) return last_error();
  return {};
}

}  // namespace

std::expected<void, std::error_code> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Non-blocking so that a named pipe in place of the file cannot hang the open; regular files ignore the flag.
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) return last_error();
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const mode_t mode = st.st_mode & 07777;
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (out.get() < 0) return last_error();
  // Open's mode is masked and ignored for an existing file; set the bits outright.
  if (::fchmod(out.get(), mode) != 0) return last_error();
  if (auto copied = copy_fd_contents(in.get(), out.get()); !copied) return copied;
  return out.close();
}

std::expected<void, std::error_code> remove_tree(const std::filesystem::path& path) {
  // A trailing slash would make the status read follow a link; the link itself is what goes.
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text.empty()) return std::unexpected(errno_code(ENOENT));
  return remove_entry(AT_FDCWD, text.c_str());
}

std::expected<void, std::error_code> flush_file_system(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return last_error();
  if (::syncfs(fd.get()) != 0) return last_error();
  return {};
}

std::expected<void, std::error_code> flush_folder(const std::filesystem::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return last_error();
  int rc;
  do {
    rc = ::fsync(fd.get());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return last_error();
  return {};
}

}  // namespace havenor::platform
