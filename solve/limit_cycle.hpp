// The limit-cycle search: a periodic solution of the model over the span of
// a seed (an earlier run's Time.txt and Data.txt), found by the
// boundary-value solver with periodic boundary conditions.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "numeric/bvp/bvp4c.hpp"
#include "numeric/core/last_warning.hpp"
#include "numeric/ivp/ode_system.hpp"
#include "numeric/text/table.hpp"
#include "schedule/perturbations.hpp"

namespace qv {

inline constexpr const char* kCycleFound = "Limit cycle found successfully!";
inline constexpr const char* kCycleNotConverged = "BVS does not converge! Using seed instead.";
inline constexpr const char* kCycleNotFound = "Limit cycle not found! Using seed instead.";

// f = ya - yb: zero when the orbit closes on itself.
void bc(const numeric::Vec& ya, const numeric::Vec& yb, numeric::Vec& f);

// dBCdya = I and dBCdyb = -I, both n x n with n the number of output codes;
// ya and yb are not used.
void bcjac(std::size_t n, const numeric::Vec& ya, const numeric::Vec& yb, numeric::Mat& dBCdya,
           numeric::Mat& dBCdyb);

// Every number of Time.txt, in file order; deletes the file after reading.
// Text that is not a number is an error naming the file and the line.
std::vector<double> ReadSeedTimes(const std::string& path);

// Data.txt as rows of n numbers (groups of n in file order, whatever the
// layout); deletes the file after reading. Text that is not a number, or a
// last group of fewer than n numbers, is an error naming the file.
numeric::Table ReadSeedRows(const std::string& path, std::size_t n);

// The times where the model's right-hand side may jump: where the first
// light value of LD_DEF changes (when HAS_LD), and where a parameter
// perturbation starts or ends.
std::vector<double> switchTimes(double HAS_LD, const numeric::Table& LD_DEF,
                                const std::vector<ParamPerturbation>& PARAM_PET);

// What the search needs of the run, besides the model.
struct LimitCycleContext {
  std::size_t n = 0;              // the number of output codes: one per state
  std::vector<double> switches;   // switchTimes of the run
  std::filesystem::path dir;      // where Time.txt and Data.txt are; empty: here
  // Writes the outcome to ReturnMsg.txt.
  std::function<void(const std::string&)> ReturnMsg;
  // Replaces TIME_POINTS and RESULTS by the cycle's (or the seed's) times and
  // rows, and records the light, temperature and perturbed parameters in
  // force at each time.
  std::function<void(const std::vector<double>& times, const numeric::Table& rows)> takeCycle;
};

struct SearchResult {
  std::size_t points = 0;         // rows handed to the segment loop
  std::vector<double> lastState;  // last row of RESULTS (empty without rows)
};

// The search: reads and deletes the seed, clears the last warning, runs the
// guarded solve on `system`, reports the outcome through c.ReturnMsg, and
// hands the cycle or the seed to c.takeCycle.
SearchResult limitCycleSearch(const LimitCycleContext& c, const numeric::OdeSystem& system,
                              numeric::LastWarning& lastwarn, const numeric::BvpOptions& options);

}  // namespace qv
