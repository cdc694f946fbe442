// The errors of the text layer: a missing or unusable file, content that does
// not fit its format, a failed write.
#pragma once

#include <stdexcept>

namespace qv::numeric {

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
class TextFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A write, flush or close that failed: "Could not write <file>: <reason>".
class WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qv::numeric
