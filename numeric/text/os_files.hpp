// What the readers and the file handle share of the operating system: the
// text of an errno and reading an open descriptor whole.
#pragma once

#include <string>

namespace qv::numeric::text {

std::string errnoText(int e);

// Reads the whole of an open descriptor; returns 0 or the errno of the failure.
int readAll(int fd, std::string& out);

}  // namespace qv::numeric::text
