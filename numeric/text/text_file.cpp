// The text file handle: open, read, write and close, on the descriptors of
// the operating system with a write buffer of its own.
#include "numeric/text/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "numeric/text/fixed6.hpp"
#include "numeric/text/number_syntax.hpp"
#include "numeric/text/os_files.hpp"

namespace qv::numeric {

namespace {

using text::errnoText;
using text::openForReading;
using text::isSpace;
using text::parseNumber;
using text::quoted;
using text::readAll;

// Capacity of the buffer that an open for writing allocates, 65536 bytes. used_ counts the bytes
// waiting in it and stays between 0 and this value.
constexpr std::size_t kBufferSize = std::size_t{1} << 16;

std::string writeMessage(const std::string& name, int e) {
  return "Could not write " + name + ": " + errnoText(e);
}

// Moves a descriptor above the standard streams, so an id never looks like
// one of them even when they are closed.
int aboveStandardStreams(int fd) {
  // A failed open passes through with errno as open left it, since the callers turn errno into the
  // reason.
  if (fd < 0 || fd > 2) return fd;
  // F_DUPFD_CLOEXEC gives the lowest free descriptor from 3 up and keeps the close-on-exec flag,
  // which a plain dup would drop.
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  // The close below may change errno, and when the duplication failed the caller still needs its
  // reason.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

// One write may take fewer bytes than offered, so the loop goes on from where the last one
// stopped. On a throw, the bytes of earlier rounds are already in the file.
void writeAll(int fd, const char* p, std::size_t n, const std::string& name) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw WriteError(writeMessage(name, errno));
    }
    // A count of zero sets no errno and makes no progress, so without this the loop could spin for
    // ever.
    if (w == 0) throw WriteError("Could not write " + name + ": the system accepted no bytes");
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

// The operations on a TextFile; a friend so the handle keeps its state private.
struct TextFileAccess {
  // A file that cannot be opened yields a handle in state kFailed, not an exception; throwUnusable
  // reports the stored reason on first use. Only an unsupported mode throws here.
  static TextFile open(const std::string& path, std::string_view mode) {
    TextFile f;
    f.name_ = path;
    if (mode == "rt") {
      f.forReading_ = true;
      const int fd = aboveStandardStreams(openForReading(path));
      // The whole file is read into data_ at once, and scan and gets then work on that memory
      // alone. The descriptor stays open until close, but serves only as the id.
      const std::string why = fd < 0 ? errnoText(errno) : readAll(fd, f.data_);
      if (!why.empty()) {
        // readAll can refuse a descriptor that opened well, such as a directory's, and the failed
        // handle will not keep it.
        if (fd >= 0) ::close(fd);
        return failed(std::move(f), why);
      }
      f.id_ = fd;
      f.state_ = TextFile::State::kReading;
    } else if (mode == "wt" || mode == "new") {
      // What cannot be unlinked (a directory) is named with its reason.
      if (mode == "new" && ::unlink(path.c_str()) != 0 && errno != ENOENT)
        return failed(std::move(f), errnoText(errno));
      // "new" has unlinked the name, so a link is replaced and its target keeps its content, while
      // "wt" follows the link and truncates the target. O_EXCL makes the open fail if the name has
      // been taken again since the unlink.
      const int flags = mode == "new" ? O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC
                                      : O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
      const int fd = aboveStandardStreams(::open(path.c_str(), flags, 0666));
      if (fd < 0) return failed(std::move(f), errnoText(errno));
      f.id_ = fd;
      f.state_ = TextFile::State::kWriting;
      // Not zeroed: only the bytes written are read, and a small file then
      // touches only the pages it fills.
      f.buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
    } else {
      throw std::invalid_argument("fopen: unsupported mode \"" + std::string(mode) + "\" for " +
                                  path + " (use \"rt\" or \"wt\")");
    }
    return f;
  }

  // Keeps name_ and forReading_, which the later error message needs, and drops whatever part of
  // the data was read.
  static TextFile failed(TextFile f, std::string why) {
    f.state_ = TextFile::State::kFailed;
    f.id_ = -1;
    f.data_.clear();
    f.failure_ = std::move(why);
    return f;
  }

  // wantReading is what the caller tried to do. It matters only for a file open in the other
  // direction.
  [[noreturn]] static void throwUnusable(const TextFile& f, bool wantReading) {
    using State = TextFile::State;
    switch (f.state_) {
      case State::kFailed:
        throw InvalidFileError("Invalid file identifier: could not open " + f.name_ + " for " +
                               (f.forReading_ ? "reading" : "writing") + " (" + f.failure_ + ").");
      case State::kClosed:
        // A moved-from handle is closed and has no name, whereas a handle closed by close keeps
        // its name for the message.
        if (f.name_.empty()) throw InvalidFileError("Invalid file identifier: no file is open.");
        throw InvalidFileError("Invalid file identifier: " + f.name_ + " is closed.");
      case State::kReading:
      case State::kWriting:
        break;
    }
    throw InvalidFileError("Invalid file identifier: " + f.name_ + " is open for " +
                           (wantReading ? "writing, not reading." : "reading, not writing."));
  }

  static void requireReading(const TextFile& f) {
    if (f.state_ != TextFile::State::kReading) throwUnusable(f, true);
  }

  static void requireWriting(const TextFile& f) {
    if (f.state_ != TextFile::State::kWriting) throwUnusable(f, false);
  }

  // Reads from pos_, which gets shares, so the two can alternate. With "1 2 x" it returns 1 and 2
  // and leaves pos_ at 4, on the x; a further call returns nothing and stays there, with eof_
  // still false.
  static std::vector<double> scan(TextFile& f, std::size_t limit) {
    requireReading(f);
    std::vector<double> out;
    const char* const first = f.data_.data();
    const char* const last = first + f.data_.size();
    const char* p = first + f.pos_;
    // White space after the last number wanted stays unread: with limit 1 on "1\n2\n", pos_ ends
    // at 1, and gets would then return just the line end.
    while (out.size() < limit) {
      while (p != last && isSpace(*p)) ++p;
      if (p == last) {
        f.eof_ = true;
        break;
      }
      double v = 0.0;
      const char* end = parseNumber(p, last, v);
      if (end == nullptr) break;
      out.push_back(v);
      p = end;
      // C has to look one character past a number to see where it ends;
      // for a number that ends the file that look meets the end.
      if (p == last) f.eof_ = true;
    }
    f.pos_ = static_cast<std::size_t>(p - first);
    return out;
  }

  // The line keeps its '\n'. For "a\nb" the calls give "a\n", then "b" with eof_ set, then
  // nullopt.
  static std::optional<std::string> gets(TextFile& f) {
    requireReading(f);
    if (f.pos_ >= f.data_.size()) {
      f.eof_ = true;
      return std::nullopt;
    }
    const std::size_t nl = f.data_.find('\n', f.pos_);
    const std::size_t end = nl == std::string::npos ? f.data_.size() : nl + 1;
    std::string line = f.data_.substr(f.pos_, end - f.pos_);
    f.pos_ = end;
    if (nl == std::string::npos) f.eof_ = true;
    return line;
  }

  // Tells whether a read has met the end, not whether pos_ is there: after gets took the "a\n" of
  // a file holding just that, it is still false until the next read.
  static bool eof(const TextFile& f) {
    requireReading(f);
    return f.eof_;
  }

  // Hands the buffered bytes to the system. On failure they are dropped: the
  // file stays partly written, and the error is reported once.
  static void flush(TextFile& f) {
    const std::size_t n = f.used_;
    // Reset before the write, so that after a throw the flush in close finds nothing to send and
    // does not write the same bytes twice.
    f.used_ = 0;
    writeAll(f.id_, f.buffer_.get(), n, f.name_);
  }

  // Makes room for n more bytes in the buffer (n <= kBufferSize).
  static char* reserve(TextFile& f, std::size_t n) {
    // The caller must add what it writes to used_, or the next write overwrites it.
    if (kBufferSize - f.used_ < n) flush(f);
    return f.buffer_.get() + f.used_;
  }

  static void put(TextFile& f, std::string_view bytes) {
    // Comparing with the free room avoids the sum used_ + size, which could overflow.
    if (bytes.size() > kBufferSize - f.used_) {
      flush(f);
      // The flush has emptied the buffer, so the order of bytes holds: with 10 bytes waiting and a
      // text of 100000, the 10 go out first, then the text directly without a copy.
      if (bytes.size() >= kBufferSize) {
        writeAll(f.id_, bytes.data(), bytes.size(), f.name_);
        return;
      }
    }
    std::memcpy(f.buffer_.get() + f.used_, bytes.data(), bytes.size());
    f.used_ += bytes.size();
  }

  // Each value's text and the separator. The buffer is handed on only when
  // less than the room of one value's longest text is left.
  static void putNumbers(TextFile& f, std::span<const double> values, char separator) {
    constexpr std::size_t kRoom = kFixed6MaxLength + 1;
    while (!values.empty()) {
      // Counts how many values fit even if each has the longest text. Shorter texts leave room
      // over, which the next round uses.
      std::size_t fit = (kBufferSize - f.used_) / kRoom;
      if (fit == 0) {
        flush(f);
        fit = kBufferSize / kRoom;
      }
      const std::size_t n = std::min(fit, values.size());
      char* const at = f.buffer_.get() + f.used_;
      f.used_ += static_cast<std::size_t>(formatFixed6Values(values.first(n), separator, at) - at);
      values = values.subspan(n);
    }
  }

  // The values and their separators in one pass when the longest text they
  // can have fits the buffer, then the line end; the buffer is handed on
  // where putNumbers would hand it on.
  static void putLine(TextFile& f, std::span<const double> values, char separator, bool lineEnd) {
    requireWriting(f);
    // The first test bounds the count, so the product in the second cannot overflow for a huge
    // span. The extra 1 is the room for the line end.
    if (values.size() < kBufferSize / (kFixed6MaxLength + 1) &&
        values.size() * (kFixed6MaxLength + 1) + 1 <= kBufferSize - f.used_) {
      char* const buffer = f.buffer_.get();
      char* end = formatFixed6Values(values, separator, buffer + f.used_);
      if (lineEnd) *end++ = '\n';
      f.used_ = static_cast<std::size_t>(end - buffer);
      return;
    }
    // Reached for a long line or a nearly full buffer; the line may then go out in several pieces.
    putNumbers(f, values, separator);
    if (!lineEnd) return;
    *reserve(f, 1) = '\n';
    f.used_ += 1;
  }

  static void row(TextFile& f, std::span<const double> values) { putLine(f, values, '\t', true); }

  // The separator already ends each line, so no further line end is added, and an empty column
  // writes nothing.
  static void column(TextFile& f, std::span<const double> values) { putLine(f, values, '\n', false); }

  static void print(TextFile& f, std::string_view format, std::span<const double> values) {
    char separator = '\n';
    if (format == "%f\t") {
      separator = '\t';
    } else if (format != "%f\n" && format != "\n") {
      throw std::invalid_argument("fprintf: unsupported format " + quoted(format) + " for " +
                                  f.name_ + " with values");
    }
    requireWriting(f);
    // This format has no place for a value, so one line end is written however many values were
    // passed.
    if (format == "\n") {
      put(f, "\n");
      return;
    }
    putNumbers(f, values, separator);
  }

  static void print(TextFile& f, std::string_view format) {
    if (format != "\n" && format != "%f\n" && format != "%f\t" && format != "%s") {
      throw std::invalid_argument("fprintf: unsupported format " + quoted(format) + " for " +
                                  f.name_);
    }
    // Formats other than "\n" write nothing without an argument, yet an unusable handle is still
    // reported.
    requireWriting(f);
    if (format == "\n") put(f, "\n");
  }

  static void print(TextFile& f, std::string_view format, std::string_view text) {
    if (format != "%s") {
      throw std::invalid_argument("fprintf: unsupported format " + quoted(format) + " for " +
                                  f.name_ + " with a text");
    }
    requireWriting(f);
    put(f, text);
  }

  // Closing twice does nothing, while closing a handle whose open failed throws each time.
  static void close(TextFile& f) {
    using State = TextFile::State;
    switch (f.state_) {
      case State::kClosed:
        return;
      case State::kFailed:
        throwUnusable(f, f.forReading_);
      case State::kReading:
        ::close(f.id_);
        // Assigning a new string lets go of the file's text, where clear() would usually keep the
        // memory.
        f.data_ = std::string();
        f.state_ = State::kClosed;
        return;
      case State::kWriting:
        break;
    }
    // A failed flush is held back until the descriptor is closed and the state is kClosed, so the
    // throw leaks nothing. The first error wins over one from close.
    std::string error;
    try {
      flush(f);
    } catch (const WriteError& e) {
      error = e.what();
    }
    // The descriptor is released whatever close reports, so it is not retried.
    if (::close(f.id_) != 0 && error.empty()) error = writeMessage(f.name_, errno);
    f.buffer_.reset();
    f.state_ = State::kClosed;
    if (!error.empty()) throw WriteError(error);
  }
};

// The source ends closed with id -1, so its destructor leaves the descriptor to the new owner.
TextFile::TextFile(TextFile&& other) noexcept
    : state_(std::exchange(other.state_, State::kClosed)),
      id_(std::exchange(other.id_, -1)),
      name_(std::move(other.name_)),
      failure_(std::move(other.failure_)),
      forReading_(other.forReading_),
      data_(std::move(other.data_)),
      pos_(std::exchange(other.pos_, 0)),
      eof_(std::exchange(other.eof_, false)),
      buffer_(std::move(other.buffer_)),
      used_(std::exchange(other.used_, 0)) {
  // A moved-from string has an unspecified value; the empty name is what throwUnusable tests.
  other.name_.clear();
  other.failure_.clear();
  other.data_.clear();
}

TextFile& TextFile::operator=(TextFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is closed first, and a write error from that is lost.
    release();
    state_ = std::exchange(other.state_, State::kClosed);
    id_ = std::exchange(other.id_, -1);
    name_ = std::move(other.name_);
    failure_ = std::move(other.failure_);
    forReading_ = other.forReading_;
    data_ = std::move(other.data_);
    pos_ = std::exchange(other.pos_, 0);
    eof_ = std::exchange(other.eof_, false);
    buffer_ = std::move(other.buffer_);
    used_ = std::exchange(other.used_, 0);
    other.name_.clear();
    other.failure_.clear();
    other.data_.clear();
  }
  return *this;
}

TextFile::~TextFile() { release(); }

void TextFile::release() noexcept {
  // A failed handle is left out because close would throw for it, and it holds no descriptor.
  if (state_ == State::kReading || state_ == State::kWriting) {
    try {
      TextFileAccess::close(*this);
    } catch (...) {
      // A destructor cannot report; fclose is the place to see write errors.
      state_ = State::kClosed;
    }
  }
}

TextFile fopen(const std::string& path, std::string_view mode) {
  // open would accept this mode, so it is refused here and stays reserved for fcreate.
  if (mode == "new")
    throw std::invalid_argument("fopen: unsupported mode \"new\" for " + path + " (use \"rt\" or \"wt\")");
  return TextFileAccess::open(path, mode);
}

TextFile fcreate(const std::string& path) { return TextFileAccess::open(path, "new"); }

std::vector<double> fscanf(TextFile& f, std::string_view format) {
  return fscanf(f, format, std::numeric_limits<std::size_t>::max());
}

std::vector<double> fscanf(TextFile& f, std::string_view format, std::size_t n) {
  if (format != "%f") {
    throw std::invalid_argument("fscanf: unsupported format " + quoted(format) + " for " +
                                f.name() + " (use \"%f\")");
  }
  return TextFileAccess::scan(f, n);
}

std::optional<std::string> fgets(TextFile& f) { return TextFileAccess::gets(f); }

bool feof(const TextFile& f) { return TextFileAccess::eof(f); }


void fclose(TextFile& f) { TextFileAccess::close(f); }

int exist(const std::string& name, std::string_view kind) {
  if (kind != "file") {
    throw std::invalid_argument("exist: unsupported kind \"" + std::string(kind) + "\" for " + name +
                                " (use \"file\")");
  }
  struct stat st {};
  // stat follows links, so a link to a regular file gives 2. A directory, or a failed stat, gives
  // 0.
  return (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ? 2 : 0;
}

// The empty text means a regular file, a link to one, or plain absence. lstat looks at the name
// itself and stat at its target, so a dangling link passes the first and fails the second: "a link
// to nothing".
std::string notAFile(const std::string& name) {
  struct stat link {};
  if (::lstat(name.c_str(), &link) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return "";
    return "unreadable (" + errnoText(errno) + ")";
  }
  const bool isLink = S_ISLNK(link.st_mode);
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) {
    if (errno == ENOENT) return isLink ? "a link to nothing" : "";
    return std::string(isLink ? "a link that cannot be followed (" : "unreadable (") +
           errnoText(errno) + ")";
  }
  const char* kind = S_ISREG(st.st_mode)    ? nullptr
                     : S_ISDIR(st.st_mode)  ? "a directory"
                     : S_ISFIFO(st.st_mode) ? "a FIFO"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                     : (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) ? "a device"
                                                                     : "something other than a file";
  if (!kind) return "";
  return isLink ? std::string("a link to ") + kind : std::string(kind);
}

void warnIfNotAFile(const std::string& name, const std::string& consequence, Warnings* warnings) {
  // Without a list there is no one to tell, so the file system is not asked.
  if (!warnings) return;
  const std::string what = notAFile(name);
  if (!what.empty()) warnings->push_back(name + " is " + what + ", so it is taken as absent: " + consequence);
}

// An absent file is an error here, unlike in open with "new", which lets ENOENT pass.
void deleteFile(const std::string& name) {
  if (::unlink(name.c_str()) != 0) {
    throw std::runtime_error("Could not delete " + name + ": " + errnoText(errno));
  }
}
void fprintf(TextFile& f, std::string_view format, std::span<const double> values) {
  TextFileAccess::print(f, format, values);
}

void fprintf(TextFile& f, std::string_view format) { TextFileAccess::print(f, format); }

void fprintf(TextFile& f, std::string_view format, std::string_view text) {
  TextFileAccess::print(f, format, text);
}

void writeRow(TextFile& f, std::span<const double> values) { TextFileAccess::row(f, values); }

void writeColumn(TextFile& f, std::span<const double> values) { TextFileAccess::column(f, values); }

}  // namespace qv::numeric
