// The limit-cycle search: a periodic solution of the model over the span of
// a seed (an earlier run's Time.txt and Data.txt), found by the
// boundary-value solver with periodic boundary conditions.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "numeric/bvp/bvp4c.hpp"
#include "numeric/table.hpp"
#include "run/run_state.hpp"

namespace qv {

inline constexpr const char* kCycleFound = "Limit cycle found successfully!";
inline constexpr const char* kCycleNotConverged = "BVS does not converge! Using seed instead.";
inline constexpr const char* kCycleNotFound = "Limit cycle not found! Using seed instead.";

// f = ya - yb: zero when the orbit closes on itself.
void bc(const numeric::Vec& ya, const numeric::Vec& yb, numeric::Vec& f);

// dBCdya = I and dBCdyb = -I, both n x n with n the number of output codes;
// ya and yb are not used.
void bcjac(const RunState& s, const numeric::Vec& ya, const numeric::Vec& yb, numeric::Mat& dBCdya,
           numeric::Mat& dBCdyb);

// Every number of Time.txt, in file order; deletes the file after reading.
// Text that is not a number is an error naming the file and the line.
std::vector<double> ReadSeedTimes(const std::string& path);

// Data.txt as rows of n numbers (groups of n in file order, whatever the
// layout); deletes the file after reading. Text that is not a number, or a
// last group of fewer than n numbers, is an error naming the file.
numeric::Table ReadSeedRows(const std::string& path, std::size_t n);

// The times where the model's right-hand side may jump: where the first
// light value of LD_DEF changes, and where a parameter perturbation starts
// or ends.
std::vector<double> switchTimes(const RunState& s);

struct SearchResult {
  std::size_t points = 0;         // rows handed to the segment loop
  std::vector<double> lastState;  // last row of RESULTS (empty without rows)
};

// Steps 1 to 8 of the search: reads and deletes the seed, clears the last
// warning, runs the guarded solve, reports the outcome through
// ctx.ReturnMsg, and replaces TIME_POINTS and RESULTS by the cycle or the
// seed; LD_CYCLE, TEMP_CYCLE and PARAMETERS are recorded at their times.
SearchResult limitCycleSearch(RunContext& ctx, const numeric::BvpOptions& options);

}  // namespace qv
