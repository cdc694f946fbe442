// errno texts and whole-descriptor reads.
#include "numeric/text/os_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <system_error>

namespace qv::numeric::text {

std::string errnoText(int e) { return std::generic_category().message(e); }

int readAll(int fd, std::string& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  // One byte beyond the size of a regular file lets the first reads reach its
  // end without growing the string.
  std::size_t size = 0;
  out.resize(std::max<std::size_t>(S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : 0,
                                   4096));
  for (;;) {
    if (size == out.size()) out.resize(2 * out.size());
    const ssize_t n = ::read(fd, out.data() + size, out.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.clear();
      return errno;
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  out.resize(size);
  return 0;
}

}  // namespace qv::numeric::text
