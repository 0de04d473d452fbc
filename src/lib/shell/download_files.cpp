#include "shell/download_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "shell/download_names.hpp"

namespace velmora::shell {

namespace {

std::string join(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// Attempts at an unused private folder name before giving up: with 62^10 names a clash is
// already unlikely; several mean something else is wrong.
constexpr int kPrivateNameAttempts = 32;

std::string random_private_name() {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[10];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const auto n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "getrandom");
    got += static_cast<std::size_t>(n);
  }
  // Hidden, so a file manager showing the folder does not list a download still being written.
  std::string name = ".velmora-saving-";
  for (const auto byte : bytes) name += kAlphabet[byte % (sizeof kAlphabet - 1)];
  return name;
}

// Removes the plain entries of the folder open as `fd` (the engine puts nothing else there).
void remove_entries(int fd) {
  const int listing = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = fdopendir(listing);
  if (!dir) {
    close(listing);
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (unlinkat(fd, name.c_str(), 0) != 0 && errno == EISDIR)
      unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
  closedir(dir);
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const auto n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string file_error_text(int error) {
  if (error == ENOSPC || error == EDQUOT) return "no space left on the disk";
  return std::generic_category().message(error);
}

DownloadSpace::DownloadSpace(const std::string& folder) {
  const auto fail = [&](const std::string& step, int error) {
    throw DownloadError(step + " " + folder + ": " + file_error_text(error));
  };
  // The user's own choice of folder may be a link to another disk: it is resolved once, and
  // from then on only the resolved folder is used, through its descriptor.
  char* real = realpath(folder.c_str(), nullptr);
  if (!real) fail("open the download folder", errno);
  folder_ = real;
  std::free(real);
  folder_fd_ = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder_fd_ < 0) fail("open the download folder", errno);

  for (int attempt = 0; attempt < kPrivateNameAttempts; ++attempt) {
    std::string name;
    try {
      name = random_private_name();
    } catch (const std::system_error& e) {
      close(folder_fd_);
      fail("make a private folder in", e.code().value());
    }
    if (mkdirat(folder_fd_, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      const int error = errno;
      close(folder_fd_);
      fail("make a private folder in", error);
    }
    private_fd_ = openat(folder_fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (private_fd_ < 0) {
      const int error = errno;
      unlinkat(folder_fd_, name.c_str(), AT_REMOVEDIR);
      close(folder_fd_);
      fail("make a private folder in", error);
    }
    private_name_ = name;
    return;
  }
  close(folder_fd_);
  fail("make a private folder in", EEXIST);
}

DownloadSpace::~DownloadSpace() {
  // A writer that is still stopping may add a file between the two steps; a few rounds settle it.
  for (int round = 0; round < 3; ++round) {
    remove_entries(private_fd_);
    if (unlinkat(folder_fd_, private_name_.c_str(), AT_REMOVEDIR) == 0 || errno != ENOTEMPTY) break;
  }
  close(private_fd_);
  close(folder_fd_);
}

std::string DownloadSpace::private_path(const std::string& name) const {
  return join(join(folder_, private_name_), name);
}

long long DownloadSpace::free_bytes() const {
  struct statvfs info;
  if (fstatvfs(private_fd_, &info) != 0) return -1;
  const auto bytes = static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
  return bytes > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX
                                                            : static_cast<long long>(bytes);
}

std::string DownloadSpace::place(const std::string& name) {
  struct stat info;
  if (fstatat(private_fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    throw DownloadError("find the written file " + name + ": " + file_error_text(errno));
  if (!S_ISREG(info.st_mode))
    throw DownloadError("find the written file " + name + ": not a plain file");

  // Claims `candidate` for the file: true once it is there, false when the name is taken.
  const auto claim = [&](const std::string& candidate) {
    if (renameat2(private_fd_, name.c_str(), folder_fd_, candidate.c_str(), RENAME_NOREPLACE) == 0)
      return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
      throw DownloadError("move " + name + " into " + folder_ + ": " + file_error_text(errno));
    // A file system that cannot rename without replacing: a new file made only where nothing
    // is (never through a link), and the bytes copied into it.
    const Fd out(openat(folder_fd_, candidate.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.get() < 0 && errno == EEXIST) return false;
    const auto copy_failed = [&](int error) {
      unlinkat(folder_fd_, candidate.c_str(), 0);
      return DownloadError("copy " + name + " into " + folder_ + ": " + file_error_text(error));
    };
    if (out.get() < 0)
      throw DownloadError("copy " + name + " into " + folder_ + ": " + file_error_text(errno));
    const Fd in(openat(private_fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0) throw copy_failed(errno);
    char buffer[64 * 1024];
    for (;;) {
      const auto n = read(in.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw copy_failed(errno);
      if (n == 0) break;
      if (!write_all(out.get(), buffer, static_cast<std::size_t>(n))) throw copy_failed(errno);
    }
    if (fsync(out.get()) != 0) throw copy_failed(errno);
    return true;
  };

  for (int copy = 0; copy <= kMaxCopies; ++copy) {
    const auto candidate = numbered_name(name, copy);
    if (claim(candidate)) return join(folder_, candidate);
  }
  throw DownloadError("find a free name for " + name + " in " + folder_);
}

}  // namespace velmora::shell
