/*
 * Reads a file into a string in 64 KiB pieces, and replaces one by filling a temporary file and
 * renaming it over the target. Both work on raw descriptors, and a failed step ends in an
 * exception that carries its errno text. The order write, mode, fsync, close, rename matters: the
 * real name must not point at new content before that content is on disk.
 */
#include "platform/kernel/whole_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace solvan::kernel {

namespace {

[[noreturn]] void FileError(const char* action, const std::string& file_name, int err) {
  throw std::runtime_error(std::string("Unable to ") + action + " \"" + file_name + "\" : " + std::strerror(err));
}

}  // namespace

bool ReadWholeFile(const std::string& file_name, std::string& bytes) {
  bytes.clear();
  const int fd = ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    FileError("read", file_name, errno);
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      const int err = errno;
      ::close(fd);
      FileError("read", file_name, err);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

void ReplaceWholeFile(const std::string& file_name, std::string_view bytes, const TReplaceOptions& options) {
  static std::atomic<unsigned> counter{0};
  std::string temp = options.TempName;
  int fd = -1;
  if (!temp.empty()) {
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, options.NewMode);
    if (fd < 0) FileError("write", file_name, errno);
  }
  // Runs only without a fixed name. O_EXCL refuses a name that exists, so EEXIST just moves on to
  // the next counter value: "a.tmp-812-0", then "a.tmp-812-1".
  while (fd < 0) {
    temp = file_name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.NewMode);
    if (fd < 0 && errno != EEXIST) FileError("write", file_name, errno);
  }
  // The first error wins and skips the later steps, except close, which always runs.
  int err = 0;
  for (size_t done = 0; !err && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    else done += static_cast<size_t>(n);
  }
  struct stat st;
  // When stat finds no file, the mode given at open stays.
  if (!err && ::stat(file_name.c_str(), &st) == 0 && ::fchmod(fd, st.st_mode & 07777) != 0) err = errno;
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(temp.c_str(), file_name.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(temp.c_str());
    FileError("write", file_name, err);
  }
  // The rename itself lasts once the folder is on disk.
  const size_t slash = file_name.rfind('/');
  // "/a/b" gives "/a", "/b" gives "/", and "b" gives ".".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file_name.substr(0, slash);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace solvan::kernel
