// The process entry of quorvel_99.
#include <cstdio>
#include <exception>
#include <string_view>

#include "entry/entry.hpp"

int main(int argc, char** argv) {
  // Standard output and error through stdio: the stream library would set up
  // its locale on every start, for text that only --help, --version and a
  // wrong call write.
  const auto to = [](std::FILE* f) {
    return [f](std::string_view s) { std::fwrite(s.data(), 1, s.size(), f); };
  };
  try {
    return qv::processEntry(argc, argv, to(stdout), to(stderr));
  } catch (const std::exception& e) {
    // Only when ReturnMsg.txt itself cannot be written.
    std::fprintf(stderr, "quorvel_99: %s\n", e.what());
    return qv::kExitFailed;
  }
}
