// The process entry of quorvel_99.
#include <malloc.h>

#include <iostream>

#include "entry/entry.hpp"

int main(int argc, char** argv) {
  // Growing result tables are reallocated many times; keep them in the heap
  // (no fresh mmap per reallocation) so their pages are touched only once.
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
