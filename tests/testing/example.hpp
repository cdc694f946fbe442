// The example working directory, examples/lightdark (a 12:12 light/dark run
// of the model), read for the tests and benchmarks so that they share its one
// copy of the parameters, states, output codes, light schedule and settings.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef QV_EXAMPLE_DIR
#error "QV_EXAMPLE_DIR must name examples/lightdark"
#endif

namespace qv::testing {

inline std::filesystem::path exampleDir() { return QV_EXAMPLE_DIR; }

// The numbers of a file of the example, in file order.
inline std::vector<double> exampleNumbers(const std::string& name) {
  std::ifstream in(exampleDir() / name);
  if (!in) throw std::runtime_error("cannot read " + (exampleDir() / name).string());
  std::vector<double> values;
  for (double v; in >> v;) values.push_back(v);
  return values;
}

struct Example {
  std::vector<double> params;  // Params.txt
  std::vector<double> states;  // States.txt
  std::vector<double> codes;   // clock.ops
  std::vector<double> light;   // LD.txt, row after row: time, light value
};

inline Example readExample() {
  return {exampleNumbers("Params.txt"), exampleNumbers("States.txt"), exampleNumbers("clock.ops"),
          exampleNumbers("LD.txt")};
}

// The stiff variant: the transfer rates P8, P10, P13, P15, P30, P32, P35 and
// P37 times 1000.
inline std::vector<double> stiffParams(std::vector<double> params) {
  for (int k : {8, 10, 13, 15, 30, 32, 35, 37}) params[static_cast<std::size_t>(k - 1)] *= 1000;
  return params;
}

// Numbers as the text of an input file: exact (they read back to the same
// doubles), separated by blanks, one line.
inline std::string numbersText(const std::vector<double>& values) {
  std::string s;
  char buf[32];
  for (double v : values) {
    std::snprintf(buf, sizeof buf, "%.17g", v);
    if (!s.empty()) s += ' ';
    s += buf;
  }
  return s + "\n";
}

// Copies every file of the example into dir.
inline void copyExample(const std::filesystem::path& dir) {
  for (const auto& e : std::filesystem::directory_iterator(exampleDir()))
    std::filesystem::copy_file(e.path(), dir / e.path().filename(),
                               std::filesystem::copy_options::overwrite_existing);
}

}  // namespace qv::testing
