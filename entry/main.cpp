// The process entry of quorvel_99.
#include <malloc.h>

#include <cstdio>
#include <exception>
#include <string_view>

#include "entry/entry.hpp"

int main(int argc, char** argv) {
  // The heap is not handed back to the system while the process runs: each
  // trim is a brk call of some 10 us (three in the example run, as its write
  // buffers and tables are freed at the end), and the process releases its
  // memory whole at exit. Freed memory is still reused within the process,
  // so the peak stays what it is; allocations of 128 KiB and more keep their
  // own mappings and go back to the system when freed. The heap grows by at
  // least 1 MiB at a time, so that a run grows it once: only the pages used
  // become memory of the process.
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  mallopt(M_TOP_PAD, 1 << 20);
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
