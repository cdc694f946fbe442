// A consumer of the installed library: the example's inputs, one run.
#include <cstdio>
#include <quorvel/quorvel.hpp>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  try {
    const quorvel::Inputs in = quorvel::readInputs(argv[1]);
    const quorvel::Result r = quorvel::simulate(in, 240.0);
    std::printf("%zu rows, %zu columns, y1 at the end %f\n", r.time.size(), r.data.cols,
                r.data(r.data.rows - 1, 0));
  } catch (const quorvel::RunError& e) {
    std::printf("failed: %s\n", e.what());
    return 1;
  }
}
