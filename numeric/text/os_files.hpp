// What the readers and the file handle share of the operating system: the
// text of an errno and reading an open descriptor whole.
#pragma once

#include <string>

namespace qv::numeric::text {

std::string errnoText(int e);

// Opens a file for reading without blocking: a FIFO without a writer would
// otherwise block the open for ever. Returns the descriptor or -1 (errno set).
int openForReading(const std::string& path);

// Reads the whole of an open descriptor; returns the empty text or the reason
// of the failure. Only regular files are read: a FIFO could block and a
// device (/dev/zero) need never end.
std::string readAll(int fd, std::string& out);

}  // namespace qv::numeric::text
