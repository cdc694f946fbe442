// The inputs of the example working directory (a 12:12 light/dark run of the
// model), to be written into a test's scratch directory.
#pragma once

#include <string>

#include "testing/work_dir.hpp"

namespace qv::testing {

inline const char* kExampleParams =
    "1.1 1 4 1 0.2 0.01 0.9 8 2 1 2 0.01 8 2 1 2 0.01 1.2 0.6 2.2 0.2 0.01 1 1 4 0.7 0.2 0.01 "
    "0.9 8 2 1 2 0.01 8 2 1 2 0.01 3 0.2 0.01 1.2 0.2 0.01 0.01 0 0 0 0\n";
// The same with P8, P10, P13, P15, P30, P32, P35, P37 times 1000: stiff.
inline const char* kStiffExampleParams =
    "1.1 1 4 1 0.2 0.01 0.9 8000 2 1000 2 0.01 8000 2 1000 2 0.01 1.2 0.6 2.2 0.2 0.01 1 1 4 0.7 "
    "0.2 0.01 0.9 8000 2 1000 2 0.01 8000 2 1000 2 0.01 3 0.2 0.01 1.2 0.2 0.01 0.01 0 0 0 0\n";
inline const char* kExampleStates = "0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0 0\n";
inline const char* kExampleOps = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n25\n29\n";

// Light 1 for t mod 24 in [0, 12), else 0, as a step table up to `hours`.
inline std::string lightDarkTable(int hours) {
  std::string s;
  for (int t = 0, k = 0; t <= hours; t += 12, ++k)
    s += std::to_string(t) + " " + (k % 2 == 0 ? "1" : "0") + "\n";
  return s;
}

inline std::string settingsText(const std::string& solver, double relt, double abst,
                                double maxStep = 1, int refine = 1) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "solver=%s\nrelt=%.17g\nabst=%.17g\nmaxStep=%.17g\nrefine=%d\n",
                solver.c_str(), relt, abst, maxStep, refine);
  return buf;
}

// Writes Settings.txt, Params.txt, States.txt, LD.txt and clock.ops.
inline void writeExample(const WorkDir& dir, const std::string& settings, bool light = true) {
  dir.write("Settings.txt", settings);
  dir.write("Params.txt", kExampleParams);
  dir.write("States.txt", kExampleStates);
  dir.write("clock.ops", kExampleOps);
  if (light) dir.write("LD.txt", lightDarkTable(240));
}

}  // namespace qv::testing
