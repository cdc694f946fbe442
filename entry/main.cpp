// The process entry of quorvel_99.
#include <iostream>

#include "entry/entry.hpp"

int main(int argc, char** argv) {
  try {
    return qv::processEntry(argc, argv, std::cout, std::cerr);
  } catch (const std::exception& e) {
    // Only when ReturnMsg.txt itself cannot be written.
    std::cerr << "quorvel_99: " << e.what() << '\n';
    return qv::kExitFailed;
  }
}
