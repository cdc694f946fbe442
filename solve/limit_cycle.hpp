// The limit-cycle search: a periodic solution of the model, found by the
// boundary-value solver with periodic boundary conditions from a seed (an
// earlier run's Time.txt and Data.txt). The period is the seed's span, or,
// with a free period, an unknown started at that span.
#pragma once

#include <complex>
#include <cstddef>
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

// The times where the model's right-hand side may jump: where the first
// light value of LD_DEF changes (when HAS_LD), and where a parameter
// perturbation starts or ends.
std::vector<double> switchTimes(double HAS_LD, const numeric::Table& LD_DEF,
                                const std::vector<ParamPerturbation>& PARAM_PET);

using FloquetMultipliers = std::vector<std::complex<double>>;

// What the search needs of the run, besides the model.
struct LimitCycleContext {
  std::size_t n = 0;              // the number of output codes: one per state
  std::vector<double> switches;   // switchTimes of the run
  // The period is an unknown (period=free in Settings.txt): the inputs must
  // stay constant over the seed's span.
  bool freePeriod = false;
  // Reads the seed, Time.txt's times and Data.txt's rows of n numbers,
  // leaving both files in place; a file that cannot be read throws.
  std::function<void(std::vector<double>& times, numeric::Table& rows)> readSeed;
  // Not called: the search deletes nothing, and the run replaces Time.txt
  // and Data.txt by renaming the complete result files over them once the
  // outcome is known (a failed run leaves the seed as it was). Left for the
  // callers that still set it.
  std::function<void()> deleteSeed;
  // Receives the outcome's message, once the solve has ended; the run
  // writes it to ReturnMsg.txt after the result files it describes.
  std::function<void(const std::string&)> ReturnMsg;
  // Replaces TIME_POINTS and RESULTS by the cycle's (or the seed's) times and
  // rows, and records the light, temperature and perturbed parameters in
  // force at each time.
  std::function<void(const std::vector<double>& times, const numeric::Table& rows)> takeCycle;
  // Receives the Floquet multipliers of a found cycle, largest modulus first;
  // not called for the other outcomes. May be empty.
  std::function<void(const FloquetMultipliers&)> takeMultipliers;
};

struct SearchResult {
  std::size_t points = 0;         // rows handed to the segment loop
  std::vector<double> lastState;  // last row of RESULTS (empty without rows)
};

// The search. Reads the seed and checks it: a seed whose first and last
// times print alike (checkSeedSpan), with a free period a switch time
// strictly inside the seed's span, and a seed whose first mesh (the solver's
// count, numeric::bvpFirstMeshPoints) would pass the solver's mesh ceiling,
// end the run with an error. Then clears the last warning, runs the guarded
// solve on `system`, hands the outcome to c.ReturnMsg and the cycle or the
// seed to c.takeCycle. A free-period cycle that runs several laps of its
// orbit is reduced to one (oneLap). Nothing is deleted.
//
// Only a failed solve (numeric::BvpError, or the search's own checks: the
// count of output codes, a free-period cycle that reaches a switch time, a
// one-lap solve that fails) is the outcome "not found"; any other error (out
// of memory, a seed too large for the solver, a failing ReturnMsg) ends the
// run. A solve that issued any
// warning with an identifier is "not converged".
SearchResult limitCycleSearch(const LimitCycleContext& c, const numeric::OdeSystem& system,
                              numeric::LastWarning& lastwarn, const numeric::BvpOptions& options);

}  // namespace qv
