// ditto SRC DST: copies the tree SRC to DST, creating DST and its missing parents, keeping file modes,
// modification times and symbolic links (as links). Exits 0 only when everything was copied.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd/fd_io.hpp"

namespace {

bool g_failed = false;
dev_t g_dst_dev = 0;
ino_t g_dst_ino = 0;
bool g_dst_known = false;

void report(const std::string& path, std::string_view what, int err) {
  std::fprintf(stderr, "ditto: %s: %.*s%s%s\n", path.c_str(), static_cast<int>(what.size()), what.data(),
               err != 0 ? ": " : "", err != 0 ? std::strerror(err) : "");
  g_failed = true;
}

std::string child_path(const std::string& folder, const char* name) {
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Removes a non-folder at `dst` so that a fresh entry can take its place; a folder there is an error.
bool clear_for_entry(const std::string& dst) {
  struct stat st {};
  if (::lstat(dst.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    report(dst, "cannot read status", errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    report(dst, "a folder is in the way", 0);
    return false;
  }
  if (::unlink(dst.c_str()) != 0) {
    report(dst, "cannot replace", errno);
    return false;
  }
  return true;
}

void close_checked(int fd, const std::string& path) {
  if (::close(fd) != 0 && errno != EINTR) report(path, "cannot close", errno);
}

void copy_regular(const std::string& src, const std::string& dst, const struct stat& st) {
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return report(src, "cannot open", errno);
  if (!clear_for_entry(dst)) {
    ::close(in);
    return;
  }
  const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (out < 0) {
    report(dst, "cannot create", errno);
    ::close(in);
    return;
  }
  if (auto copied = havenor::platform::copy_fd_contents(in, out); !copied) {
    report(dst, "cannot copy contents", copied.error().value());
  }
  ::close(in);
  // Mode and times last: writing would change the time, and a read-only mode would block the write.
  if (::fchmod(out, st.st_mode & 07777) != 0) report(dst, "cannot set mode", errno);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out, times) != 0) report(dst, "cannot set times", errno);
  close_checked(out, dst);
}

void copy_symlink(const std::string& src, const std::string& dst, const struct stat& st) {
  std::vector<char> target(static_cast<size_t>(st.st_size) + 1 > 256 ? static_cast<size_t>(st.st_size) + 1 : 256);
  ssize_t n;
  for (;;) {
    n = ::readlink(src.c_str(), target.data(), target.size());
    if (n < 0) return report(src, "cannot read link", errno);
    if (static_cast<size_t>(n) < target.size()) break;
    target.resize(target.size() * 2);
  }
  const std::string link(target.data(), static_cast<size_t>(n));
  if (!clear_for_entry(dst)) return;
  if (::symlink(link.c_str(), dst.c_str()) != 0) return report(dst, "cannot create link", errno);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::utimensat(AT_FDCWD, dst.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) report(dst, "cannot set times", errno);
}

void copy_entry(const std::string& src, const std::string& dst);

// Creates `dst` as a folder we can write into, replacing a non-folder; true when it stands.
bool make_folder(const std::string& dst) {
  struct stat st {};
  if (::lstat(dst.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // A folder left read-only by an earlier copy must take new entries.
    if (::chmod(dst.c_str(), st.st_mode | S_IRWXU) != 0) report(dst, "cannot make writable", errno);
    return true;
  }
  if (!clear_for_entry(dst)) return false;
  if (::mkdir(dst.c_str(), S_IRWXU) != 0) {
    report(dst, "cannot create folder", errno);
    return false;
  }
  return true;
}

void copy_folder_entries(const std::string& src, const std::string& dst) {
  DIR* dir = ::opendir(src.c_str());
  if (dir == nullptr) return report(src, "cannot list", errno);
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(dir);
    if (item == nullptr) {
      if (errno != 0) report(src, "cannot list", errno);
      break;
    }
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    copy_entry(child_path(src, item->d_name), child_path(dst, item->d_name));
  }
  ::closedir(dir);
}

void copy_folder(const std::string& src, const std::string& dst, const struct stat& st) {
  if (g_dst_known && st.st_dev == g_dst_dev && st.st_ino == g_dst_ino) {
    return report(src, "is the destination itself; not copied into itself", 0);
  }
  if (!make_folder(dst)) return;
  copy_folder_entries(src, dst);
  if (::chmod(dst.c_str(), st.st_mode & 07777) != 0) report(dst, "cannot set mode", errno);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::utimensat(AT_FDCWD, dst.c_str(), times, 0) != 0) report(dst, "cannot set times", errno);
}

void copy_entry(const std::string& src, const std::string& dst) {
  struct stat st {};
  if (::lstat(src.c_str(), &st) != 0) return report(src, "cannot read status", errno);
  if (S_ISDIR(st.st_mode)) return copy_folder(src, dst, st);
  if (S_ISREG(st.st_mode)) return copy_regular(src, dst, st);
  if (S_ISLNK(st.st_mode)) return copy_symlink(src, dst, st);
  report(src, "is neither a file, a folder nor a symbolic link; not copied", 0);
}

// Creates every missing folder above `dst`.
bool make_parents(const std::string& dst) {
  for (size_t pos = dst.find('/', 1); pos != std::string::npos; pos = dst.find('/', pos + 1)) {
    const std::string prefix = dst.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      report(prefix, "cannot create folder", errno);
      return false;
    }
  }
  return true;
}

// Records the destination folder's identity so that a source tree holding it is not copied into itself forever.
void note_destination(const std::string& dst) {
  struct stat st {};
  if (::stat(dst.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    g_dst_dev = st.st_dev;
    g_dst_ino = st.st_ino;
    g_dst_known = true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || argv[1][0] == '\0' || argv[2][0] == '\0') {
    std::fprintf(stderr, "usage: ditto SRC DST\n");
    return 2;
  }
  std::string src = argv[1];
  std::string dst = argv[2];
  while (dst.size() > 1 && dst.back() == '/') dst.pop_back();
  struct stat st {};
  if (::lstat(src.c_str(), &st) != 0) {
    report(src, "cannot read status", errno);
    return 1;
  }
  if (!make_parents(dst)) return 1;
  if (S_ISDIR(st.st_mode)) {
    if (!make_folder(dst)) return 1;
    note_destination(dst);
    copy_folder(src, dst, st);
  } else {
    copy_entry(src, dst);
  }
  if (g_failed) {
    std::fprintf(stderr, "ditto: not everything was copied from %s to %s\n", src.c_str(), dst.c_str());
    return 1;
  }
  return 0;
}
