// The errors of the text layer: a missing or unusable file, content that does
// not fit its format, a failed write.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qv::numeric {

// What a reader noticed but did not fail on (text it skipped, a file it took
// as absent): one line each, without a line end, in the order met. The caller
// owns the list; a reader given none says nothing.
using Warnings = std::vector<std::string>;

// textread on a file that does not exist. The message is exactly "File not found.".
class FileNotFound : public std::runtime_error {
 public:
  FileNotFound() : std::runtime_error("File not found.") {}
};

// Reading, writing or closing through a file whose open failed (id -1) or that
// is closed or open in the other direction; also textread on a file that
// exists but cannot be read.
class InvalidFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Content that does not fit the format: "<file> line <n>: <what is wrong>".
// console(), when not empty, says the same for the person at the terminal
// with more of what the file holds (the text that is not a number); what()
// stays the message the front end knows.
class TextFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  TextFormatError(const std::string& message, std::string console)
      : std::runtime_error(message), console_(std::move(console)) {}
  const std::string& console() const noexcept { return console_; }

 private:
  std::string console_;
};

// A write, flush or close that failed: "Could not write <file>: <reason>".
class WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qv::numeric
