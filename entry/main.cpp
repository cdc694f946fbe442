// The process entry of quorvel_99.
#include <malloc.h>

#include <iostream>

#include "entry/entry.hpp"

int main(int argc, char** argv) {
  // A run frees its buffers only once, at exit. A high trim threshold spares
  // handing heap pages back to the system on the way out, and a high mmap
  // threshold keeps large buffers on the heap rather than in a mapping made
  // and unmade for each of them.
  mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
  try {
    return qv::processEntry(argc, argv, std::cout, std::cerr);
  } catch (const std::exception& e) {
    // Only when ReturnMsg.txt itself cannot be written.
    std::cerr << "quorvel_99: " << e.what() << '\n';
    return qv::kExitFailed;
  }
}
