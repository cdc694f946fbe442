// errno texts and whole-descriptor reads.
#include "numeric/text/os_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <system_error>

namespace qv::numeric::text {

std::string errnoText(int e) { return std::generic_category().message(e); }

namespace {

constexpr std::size_t kSmallestBuffer = 256;

// What a file that is not a regular one is, for the message that refuses it.
std::string notRegular(mode_t mode) {
  const char* kind = S_ISFIFO(mode)  ? "a FIFO"
                     : S_ISCHR(mode) ? "a character device"
                     : S_ISBLK(mode) ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "a special file";
  return std::string("not a regular file but ") + kind + "; nothing was read from it";
}

}  // namespace

int openForReading(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

std::string readAll(int fd, std::string& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errnoText(errno);
  if (S_ISDIR(st.st_mode)) return errnoText(EISDIR);
  if (!S_ISREG(st.st_mode)) return notRegular(st.st_mode);
  // One byte beyond the size of the file lets the first reads reach its end
  // without growing the string; a file whose size the system does not know
  // ahead (it gives 0) starts from a small buffer that doubles. Sized to the
  // file, the buffer of a small input comes from memory the process has
  // already touched rather than from fresh pages.
  std::size_t size = 0;
  out.resize(std::max<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, kSmallestBuffer));
  for (;;) {
    if (size == out.size()) out.resize(2 * out.size());
    const ssize_t n = ::read(fd, out.data() + size, out.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      out.clear();
      return errnoText(e);
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  out.resize(size);
  return {};
}

}  // namespace qv::numeric::text
