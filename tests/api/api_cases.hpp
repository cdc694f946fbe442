// Working directories for the library's tests: the example with every
// method, with every optional input, a search from the example's settled last
// day (fixed and free period, each outcome), and failures of every class.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "api/program.hpp"
#include "testing/example_inputs.hpp"
#include "testing/work_dir.hpp"

namespace qv::apitest {

using qv::testing::WorkDir;

// A working directory to set up and the tmax word of its run.
struct DirCase {
  std::string name;
  std::function<void(const WorkDir&)> setUp;
  // Kept as text, so that a case can pass a word that is no number, such as abc, as readily as 240
  // or -0.5.
  std::string tmax;
};

// The rows of the example's ten-day run from `from` h on (times less
// `from`), as the seed of a search: Time.txt and Data.txt.
inline void writeSeed(const WorkDir& dir, double from) {
  // The ten-day run has a working directory of its own, so that its inputs and results stay apart
  // from those of dir, which receives only the two seed files at the end.
  WorkDir ten;
  qv::testing::writeExample(ten, qv::testing::settingsText("ode45", 1e-6, 1e-9));
  // A zero state perturbation puts a row at `from`.
  char stpt[64];
  // Seventeen significant digits let the time read back as exactly the double in from, so the row
  // falls on from itself and passes the comparison v < from below.
  std::snprintf(stpt, sizeof stpt, "1 %.17g 0 +\n", from);
  ten.write("clock.stpt", stpt);
  quorvel_99(std::string("clock"), std::string("240"), std::nullopt, ten.path());
  std::FILE* t = std::fopen(ten.file("Time.txt").c_str(), "r");
  std::FILE* d = std::fopen(ten.file("Data.txt").c_str(), "r");
  std::string time, data;
  double v = 0;
  char buf[64];
  // The times drive the loop: for each number of Time.txt the next twelve numbers of Data.txt are
  // taken as its row, by count and not by line ends.
  while (t && std::fscanf(t, "%lf", &v) == 1) {
    std::string row;
    for (int j = 0; j < 12; ++j) {
      double x = 0;
      if (std::fscanf(d, "%lf", &x) == 1) {
        std::snprintf(buf, sizeof buf, "%f\t", x);
        row += buf;
      }
    }
    // A row before from is dropped only after its twelve numbers are read; skipping it earlier
    // would pair every later time with the wrong row.
    if (v < from) continue;
    // The seed starts at 0: with from = 216 the times 216 to 240 become 0 to 24, a span of one
    // day.
    std::snprintf(buf, sizeof buf, "%f\n", v - from);
    time += buf;
    data += row + "\n";
  }
  if (t) std::fclose(t);
  if (d) std::fclose(d);
  dir.write("Time.txt", time);
  dir.write("Data.txt", data);
}

inline void writeSearch(const WorkDir& dir, const std::string& settings, bool light, double from) {
  qv::testing::writeExample(dir, settings, light);
  // The light value goes from 1 to 0 at 12 h, which switchTimes reports as a switch strictly
  // inside a seed of 0 to 24 h.
  if (light) dir.write("LD.txt", "0 1\n12 0\n");
  writeSeed(dir, from);
}

// Every input file there is, on the example.
inline void writeEverything(const WorkDir& dir, const std::string& solver) {
  qv::testing::writeExample(dir, qv::testing::settingsText(solver, 1e-6, 1e-9) + "envFile=x\nunknown=1\n");
  // Six numbers, an even count as the file needs; the failing case with an odd Temp.txt writes
  // three.
  dir.write("Temp.txt", "0 20 48 25 120 18\n");
  dir.write("Vern.txt", "front end text\r\nkept as read");
  dir.write("clock.pmpt", "40 30.3 50.7 2 f\n3 100 90 0.5 a\n40 60 200 0.25 d\n");
  // Two perturbations share the time 50 and the third comes at 170.5, so all of them fall inside a
  // run to 240 h.
  dir.write("clock.stpt", "2 50 0.5 f\n10 50 0.1 d\n1 170.5 2 a\n");
}

// Runs that complete: every method, every input, the search's outcomes.
inline std::vector<DirCase> completedCases() {
  std::vector<DirCase> cases;
  // The lambdas run after this loop has ended. They copy the pointer m, which stays valid because
  // it points to a string literal.
  for (const char* m : {"ode45", "ode23", "ode113", "ode15s", "ode23s", "ode23t", "ode23tb"}) {
    cases.push_back({std::string("example ") + m, [m](const WorkDir& d) {
                       qv::testing::writeExample(d, qv::testing::settingsText(m, 1e-6, 1e-9));
                     }, "240"});
    cases.push_back(
        {std::string("every input ") + m, [m](const WorkDir& d) { writeEverything(d, m); }, "240"});
  }
  cases.push_back({"backwards", [](const WorkDir& d) {
                     qv::testing::writeExample(d, qv::testing::settingsText("ode45", 1e-4, 1e-7));
                   }, "-0.5"});
  cases.push_back({"refine 4, light of times only, no output codes", [](const WorkDir& d) {
                     qv::testing::writeExample(d, qv::testing::settingsText("ode23", 1e-4, 1e-7, 0.5, 4));
                     d.write("LD.txt", "0\n12\n");
                     // An empty clock.ops still completes, whereas a missing one is among the
                     // failing cases.
                     d.write("clock.ops", "");
                   }, "24"});
  cases.push_back({"output codes of every kind", [](const WorkDir& d) {
                     qv::testing::writeExample(d, qv::testing::settingsText("ode45", 1e-4, 1e-7));
                     d.write("clock.ops", "32 1 0 40 22 11 25 29 -3\n");
                   }, "48"});
  cases.push_back({"search found", [](const WorkDir& d) {
                     writeSearch(d, "solver=bvp4c\nNMax=2000\n", true, 216);
                     d.write("Vern.txt", "v\n");
                     d.write("Temp.txt", "0 20\n");
                   }, "24"});
  // From 217 h the seed spans 23 h (240 - 217), so the unknown period starts at 23 h, not 24. The
  // light is off because its switch at 12 h would lie inside the seed, which checkSeed refuses for
  // a free period.
  cases.push_back({"search free period", [](const WorkDir& d) {
                     writeSearch(d, "solver=bvp4c\nNMax=2000\nperiod=free\n", false, 217);
                   }, "24"});
  // The same seed and light as the found case, with the mesh limit cut from 2000 to 30. The
  // outcome meant here is a solve that ends with an identified warning, after which the search
  // hands back the seed.
  cases.push_back({"search not converged", [](const WorkDir& d) {
                     writeSearch(d, "solver=bvp4c\nNMax=30\n", true, 216);
                   }, "24"});
  cases.push_back({"search not found, perturbed", [](const WorkDir& d) {
                     writeSearch(d, "solver=bvp4c\nNMax=0\n", true, 216);
                     // Written after the seed was made in its own directory, so the seed itself is
                     // unperturbed. With a fixed period, switches inside the span are allowed and
                     // are passed on to the solver.
                     d.write("clock.pmpt", "3 2 8 1.5 f\n");
                   }, "24"});
  return cases;
}

// Runs that fail, one of every class.
inline std::vector<DirCase> failedCases() {
  const std::string ode = qv::testing::settingsText("ode45", 1e-4, 1e-7);
  // Builds a setUp that writes a good example first and then spoils it, so that spoil can remove
  // or overwrite a file already there. Both arguments are captured by value because the returned
  // function outlives this call; nullptr gives an empty spoil, which is skipped when the settings
  // or tmax alone are at fault.
  const auto example = [](const std::string& settings, std::function<void(const WorkDir&)> spoil) {
    return [settings, spoil](const WorkDir& d) {
      qv::testing::writeExample(d, settings);
      if (spoil) spoil(d);
    };
  };
  const auto without = [](const char* name) {
    return [name](const WorkDir& d) { std::filesystem::remove(d.file(name)); };
  };
  return {
      {"no Settings.txt", example(ode, without("Settings.txt")), "24"},
      {"no output codes", example(ode, without("clock.ops")), "24"},
      {"no Params.txt", example(ode, without("Params.txt")), "24"},
      {"no States.txt", example(ode, without("States.txt")), "24"},
      {"tmax not a number", example(ode, nullptr), "abc"},
      {"no solver", example("relt=1\n", nullptr), "24"},
      {"unknown method", example("solver=ode99\n", nullptr), "24"},
      {"no refine", example("solver=ode45\nrelt=1e-3\nabst=1e-6\nmaxStep=1\n", nullptr), "24"},
      {"relt not a number", example(ode + "relt=abc\n", nullptr), "24"},
      {"row ceiling before the solve",
       example(qv::testing::settingsText("ode45", 1e-4, 1e-7, 1e-20), nullptr), "240"},
      {"40 parameters", example(ode, [](const WorkDir& d) {
         std::string forty;
         // Each number is valid by itself; only the count of forty does not fit the model.
         for (int k = 0; k < 40; ++k) forty += "1 ";
         d.write("Params.txt", forty);
       }), "24"},
      {"13 states", example(ode, [](const WorkDir& d) { d.write("States.txt", "1 1 1 1 1 1 1 1 1 1 1 1 1"); }),
       "24"},
      {"LD.txt ragged", example(ode, [](const WorkDir& d) { d.write("LD.txt", "0 1\n12 0 3\n"); }), "24"},
      {"Temp.txt odd", example(ode, [](const WorkDir& d) { d.write("Temp.txt", "0 1 2"); }), "24"},
      {"pmpt bad parameter", example(ode, [](const WorkDir& d) { d.write("clock.pmpt", "51 0 1 1 a\n"); }),
       "24"},
      {"stpt NaN time", example(ode, [](const WorkDir& d) { d.write("clock.stpt", "1 NaN 1 a\n"); }), "24"},
      {"search without NMax", example("solver=bvp4c\n", nullptr), "24"},
      {"period neither free nor absent", example("solver=bvp4c\nNMax=10\nperiod=fixed\n", nullptr), "24"},
      {"search without seed", example("solver=bvp4c\nNMax=10\n", nullptr), "24"},
      {"search with a short seed row", example("solver=bvp4c\nNMax=10\n", [](const WorkDir& d) {
         // The two times are a sound seed span, 0 to 24 h, so the failure comes from the row of
         // three numbers in Data.txt, too short for one number per output code.
         d.write("Time.txt", "0\n24\n");
         d.write("Data.txt", "1 2 3\n");
       }), "24"},
      {"search with a free period over a switch", [](const WorkDir& d) {
         // The seed spans 0 to 24 h and the light switches at 12 h. checkSeed throws before the
         // guarded solve, so the run ends with an error and does not report the outcome "not
         // found".
         writeSearch(d, "solver=bvp4c\nNMax=2000\nperiod=free\n", true, 216);
       }, "24"},
  };
}

}  // namespace qv::apitest
