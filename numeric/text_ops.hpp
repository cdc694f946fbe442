// Formatted text files: the reading, writing and file operations through which
// the program exchanges all its input and result files with the front end.
//
// Readers accept LF and CRLF line ends. A number, wherever one is read, is a
// decimal number as the "C" locale writes it (optional sign, digits with an
// optional '.', optional exponent) or one of the words NaN, Inf, Infinity in
// any letter case with an optional sign; the process locale plays no part.
// White space is space, tab, '\n', '\r', '\v' and '\f'. A number too large for
// a double reads as +-Inf, one too small as +-0.
//
// Writing uses "%f": six decimals, byte for byte what C's printf("%f") writes
// for a finite value, and "NaN", "Inf", "-Inf" otherwise. Line ends written
// are "\n".
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv::numeric {

// textread on a file that does not exist. The message is exactly "File not found.".
class FileNotFound : public std::runtime_error {
 public:
  FileNotFound();
};

// Reading, writing or closing through a file whose open failed (id -1) or that
// is closed or open in the other direction; also textread on a file that
// exists but cannot be read.
class InvalidFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Content that does not fit the format: "<file> line <n>: <what is wrong>".
class TextFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A write, flush or close that failed: "Could not write <file>: <reason>".
class WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One column per conversion of the format; only the vector that matches the
// conversion is filled: numbers for %d and %f, texts for %[...], chars for %c.
struct TextColumn {
  std::vector<double> numbers;
  std::vector<std::string> texts;
  std::vector<char> chars;
};

struct TextReadResult {
  std::vector<TextColumn> columns;
  std::vector<int> lines;  // lines[k]: 1-based line on which record k starts
};

// Applies the format to the whole file, record after record. Formats:
//   "%[^=]%*c%[^\n]"  one key=value entry per line: key is the text before
//                     the first '=', value the rest of the line without its
//                     line end ('\r' included); both kept exactly as written.
//                     Empty lines and lines without '=' are ignored.
//   "%d"              every integer of the file (sign and digits, within the
//                     range of a 32-bit int), whatever the layout.
//   "%d %f %f %f %c", "%d %f %f %c"
//                     one record per non-blank line, fields separated by
//                     blanks or tabs; %c is a single-character field.
// A missing file throws FileNotFound, an unreadable one InvalidFileError,
// content that does not fit TextFormatError, another format
// std::invalid_argument.
TextReadResult textread(const std::string& path, std::string_view format);

// An open file. The id is the operating system's descriptor of the file,
// which stays reserved until the file is closed, so two open files never share
// an id; it is -1 when the open failed. Move-only; the destructor closes the
// file (flushing what was written, without reporting failure).
class TextFile {
 public:
  TextFile() = default;  // no file: behaves like a closed one
  TextFile(TextFile&& other) noexcept;
  TextFile& operator=(TextFile&& other) noexcept;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile();

  int id() const { return id_; }
  const std::string& name() const { return name_; }

 private:
  friend struct TextFileAccess;
  enum class State { kClosed, kFailed, kReading, kWriting };

  void release() noexcept;

  State state_ = State::kClosed;
  int id_ = -1;
  std::string name_;
  std::string failure_;  // why the open failed, for the error of the first use
  bool forReading_ = false;
  // Reading: the whole file, the read position and the end-of-file flag.
  std::string data_;
  std::size_t pos_ = 0;
  bool eof_ = false;
  // Writing: bytes not yet handed to the operating system.
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

// Modes "rt" (read; the file is read whole at once) and "wt" (write; created
// or truncated). A file that cannot be opened, a directory included, gives a
// TextFile with id -1 and no error. Another mode throws std::invalid_argument.
TextFile fopen(const std::string& path, std::string_view mode);

// "%f": the numbers from the current position on, separated by white space, up
// to the end of the file or the first text that is no number (the position
// stays at that text). With a count: at most n numbers.
std::vector<double> fscanf(TextFile& f, std::string_view format);
std::vector<double> fscanf(TextFile& f, std::string_view format, std::size_t n);

// The next line with its line end ("\n" or "\r\n", as in the file), or nullopt
// when no line is left.
std::optional<std::string> fgets(TextFile& f);

// True once a read has reached the end of the file. As in C, a read that stops
// just before a final line end leaves it false; the next read sets it.
bool feof(const TextFile& f);

// "%f": the numbers of the text up to its end or the first text that is no
// number.
std::vector<double> sscanf(std::string_view text, std::string_view format);

// Closes the file; for a file open for writing, hands the rest of the written
// bytes to the operating system first and throws WriteError when that or the
// close fails. A closed file may be closed again; id -1 throws InvalidFileError.
void fclose(TextFile& f);

// kind "file": 2 when a regular file of that name exists, else 0.
int exist(const std::string& name, std::string_view kind);

// Removes the file; a failure throws std::runtime_error naming the file.
void deleteFile(const std::string& name);

// The one number written in the text, surrounded by nothing but white space;
// NaN for anything else.
double str2double(std::string_view text) noexcept;

// The format applied once per value in storage order: "%f\n" or "%f\t"; "\n"
// is written once. The overload without values writes "\n" once and nothing
// for "%f\n", "%f\t" or "%s"; "%s" with a text writes the text unchanged.
// Another format throws std::invalid_argument, id -1 InvalidFileError, a
// failed write WriteError.
void fprintf(TextFile& f, std::string_view format, std::span<const double> values);
void fprintf(TextFile& f, std::string_view format);
void fprintf(TextFile& f, std::string_view format, std::string_view text);

// Text from an input made fit for a one-line message: printable ASCII and
// valid UTF-8 characters stay, every other byte (NUL, control bytes, line
// ends, bytes of invalid UTF-8) becomes \xNN. Stops once the result reaches
// maxLength; consumed, when given, receives how many bytes of text were used.
std::string escapeText(std::string_view text, std::size_t maxLength = std::string::npos,
                       std::size_t* consumed = nullptr);

// Longest text formatFixed6 writes: a sign, the 309 digits of the largest
// double, the point and six decimals, with room to spare.
inline constexpr std::size_t kFixed6MaxLength = 330;

// Writes v as "%f" does (or "NaN", "Inf", "-Inf") into out, which must hold
// kFixed6MaxLength chars; returns the length. No terminating zero.
std::size_t formatFixed6(double v, char* out) noexcept;

// One table row: the bytes of fprintf(f, "%f\t", values) then fprintf(f, "\n").
void writeRow(TextFile& f, std::span<const double> values);

}  // namespace qv::numeric
