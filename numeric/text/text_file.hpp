// The text file handle and its readers and writers, through which the
// program exchanges its input and result files with the front end. Reading
// follows number_syntax.hpp; writing uses "%f" (fixed6.hpp) and writes "\n"
// as the line end.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "numeric/text/text_errors.hpp"

namespace qv::numeric {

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

// A new file at path for writing, as fopen's "wt" gives (mode 0666 less the
// umask), but never through a link: whatever is at the name is unlinked first
// (a symbolic link goes, its target stays as it is), then the file is created
// exclusively without following a link. A file that cannot be created, one
// put at the name in between included, gives a TextFile with id -1 and no
// error, as fopen.
TextFile fcreate(const std::string& path);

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

// Closes the file; for a file open for writing, hands the rest of the written
// bytes to the operating system first and throws WriteError when that or the
// close fails. A closed file may be closed again; id -1 throws InvalidFileError.
void fclose(TextFile& f);

// kind "file": 2 when a regular file of that name exists, else 0.
int exist(const std::string& name, std::string_view kind);

// What stands under name when exist(name, "file") is 0 but the name is taken:
// "a directory", "a FIFO", "a device", "a socket", "a link to a directory",
// "a link to nothing", ...; empty when nothing is there or a regular file is.
std::string notAFile(const std::string& name);

// For a reader of an optional file that found none: when something other than
// a file stands under name, adds "<name> is <that>, so it is taken as absent:
// <consequence>" to warnings (when given).
void warnIfNotAFile(const std::string& name, const std::string& consequence, Warnings* warnings);

// Removes the file; a failure throws std::runtime_error naming the file.
void deleteFile(const std::string& name);

// The format applied once per value in storage order: "%f\n" or "%f\t"; "\n"
// is written once. The overload without values writes "\n" once and nothing
// for "%f\n", "%f\t" or "%s"; "%s" with a text writes the text unchanged.
// Another format throws std::invalid_argument, id -1 InvalidFileError, a
// failed write WriteError.
void fprintf(TextFile& f, std::string_view format, std::span<const double> values);
void fprintf(TextFile& f, std::string_view format);
void fprintf(TextFile& f, std::string_view format, std::string_view text);

// One table row: the bytes of fprintf(f, "%f\t", values) then fprintf(f, "\n").
void writeRow(TextFile& f, std::span<const double> values);
// One value per line: the bytes of fprintf(f, "%f\n", values).
void writeColumn(TextFile& f, std::span<const double> values);

}  // namespace qv::numeric
