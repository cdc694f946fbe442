// Built and run at configure time (entry/CMakeLists.txt): a static program
// linked as quorvel_99 is, with the frame registration of its start-up code
// sent to entry/unwind_tables.cpp, must still find the frames of a thrown
// exception, through a few calls and a destructor on the way.
#include "entry/unwind_tables.cpp"

#include <stdexcept>
#include <string>

namespace {

int unwound = 0;

struct Counted {
  ~Counted() { ++unwound; }
};

[[gnu::noinline]] void throwFrom(int depth) {
  Counted c;
  if (depth == 0) throw std::runtime_error("thrown");
  throwFrom(depth - 1);
}

}  // namespace

int main() {
  try {
    throwFrom(3);
  } catch (const std::runtime_error& e) {
    return std::string(e.what()) == "thrown" && unwound == 4 ? 0 : 1;
  }
  return 1;
}
