// The example working directory written into a test's scratch directory, with
// settings of the test's choosing.
#pragma once

#include <cstdio>
#include <string>

#include "testing/example.hpp"
#include "testing/work_dir.hpp"

namespace qv::testing {

inline std::string settingsText(const std::string& solver, double relt, double abst,
                                double maxStep = 1, int refine = 1) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "solver=%s\nrelt=%.17g\nabst=%.17g\nmaxStep=%.17g\nrefine=%d\n",
                solver.c_str(), relt, abst, maxStep, refine);
  return buf;
}

// The example's Settings.txt, Params.txt, States.txt, LD.txt and clock.ops,
// with Settings.txt replaced by `settings`; without LD.txt unless `light`.
inline void writeExample(const WorkDir& dir, const std::string& settings, bool light = true) {
  copyExample(dir.path());
  dir.write("Settings.txt", settings);
  if (!light) std::filesystem::remove(dir.file("LD.txt"));
}

}  // namespace qv::testing
