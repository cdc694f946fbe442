// Branches of the model's cycles in one parameter, and the range of
// entrainment: the continuation of numeric/bvp on the model, with the light
// of a run given by its pattern over one period.
//
// The parameter (BranchRequest::param):
//   "P1".."P50"  a parameter of Params.txt;
//   "light"      the constant light level of a run without switches, or the
//                level of the light phase of a periodic schedule (the
//                pattern's pieces whose level is above zero);
//   "T"          the period of a periodic schedule; the switches stay at the
//                same fractions of the period (the cycle is solved in the
//                time of the start's period, scaled by T / T0).
// Light: a pattern of pieces over one period (each a start as a fraction of
// the period and a level, the first at 0, lights-on at origin + k T), or,
// without pieces, a constant level for all time (0: darkness).
//
// Cycles: entrained (the period is the schedule's, the seed spans one period
// from a period start or any time) or free-running (freePeriod: the light
// must be constant; the period is found, the phase condition as in the
// search). The start is the search's own solve of the seed at the
// parameter's current value.
//
// Per point (BranchPoint): the parameter, the period, each state's range
// over the cycle (maximum - minimum) and the phase of its peak (time of the
// maximum after the period's start, lights-on, in hours in [0, period); for
// a free-running cycle after the cycle's first time, which is the seed's
// phase), the largest nontrivial Floquet multiplier's modulus, stable
// yes/no, and the orbit (times over one period and the twelve states).
// Output codes asked for besides (BranchInputs::codes): each one's range and
// peak phase over the cycle likewise, its values at the orbit's nodes
// computed as the recorder computes a row's (the parameters and the light in
// force at the node's time; at a switch both the value just before it and
// the one at it, so a quantity that jumps there keeps both; a peak at a jump
// is at the switch). A code whose quantity is a state is that state's
// column and gets none of its own; a code that is no output code gives
// zeros, as its column in a run's results.
// Events: fold, period-doubling, torus, branch-point, hopf, and end with its
// reason (bound, hopf, step-too-small, newton-failed, mesh-limit, steps,
// stability-change).
//
// The range of entrainment (entrainmentRange): for a light level L and the
// schedule "light L for the fraction F of each period, dark for the rest",
// the interval [T_low, T_high] of periods with a stable 1:1 entrained
// cycle, from a stable entrained cycle at a period inside it (the
// free-running period, where every range begins for weak light), by
// continuation in T both ways to where stability ends; each end's kind is
// the event found there (fold, period-doubling, torus, branch-point), or the
// end's reason when the branch stopped before stability ended.
#pragma once

#include <complex>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "numeric/bvp/continuation.hpp"

namespace qv {

struct BranchLight {
  // (fraction of the period at which the piece starts, its level); empty:
  // a constant level.
  std::vector<std::pair<double, double>> pattern;
  double period = 24;   // T of the pattern
  double origin = 0;    // a time of lights-on (a period's start)
  double level = 0;     // the constant level without a pattern
};

struct BranchInputs {
  std::vector<double> P;         // the 50 parameters
  BranchLight light;
  std::vector<double> seedTimes; // Time.txt of an earlier run
  numeric::Mat seedStates;       // 12 x times: Data.txt's rows as columns
  bool freePeriod = false;
  std::vector<int> codes;        // output codes followed besides the states
  double relTol = 1e-6;
  double absTol = 1e-9;
  double nMax = 2000;
};

struct BranchRequest {
  std::string param;      // "P1".."P50", "light" or "T"
  double to = 0;          // the bound in the direction of travel
  std::optional<double> from;  // the bound behind the start; default below
  int maxPoints = 200;
  double ds = 0.02;       // relative arclength steps
  double dsMin = 1e-6;
  double dsMax = 0.1;
  bool stopWhenUnstable = false;  // end where stability first changes
};

struct BranchPoint {
  double value = 0;
  double period = 0;
  std::vector<double> range;      // per state: maximum - minimum over the cycle
  std::vector<double> peakPhase;  // per state: hours after the period's start
  std::vector<double> codeRange;      // per code of Branch::codes, likewise
  std::vector<double> codePeakPhase;
  double largestMultiplier = 0;
  bool stable = false;
  std::vector<std::complex<double>> multipliers;
  numeric::BvpSolution orbit;     // times over one period, 12 x times
};

struct BranchEventRow {
  std::string kind;   // fold, period-doubling, torus, branch-point, hopf, end
  double value = 0;
  double period = 0;
  std::string detail;  // the end's reason
};

struct Branch {
  std::string param;
  std::vector<int> codes;   // the output codes of codeRange and codePeakPhase
  std::vector<BranchPoint> points;
  std::vector<BranchEventRow> events;
  std::string end;          // the end's reason as a word (see above)
  std::string endMessage;   // and as a sentence
  numeric::ContinuationStats stats;
};

// The branch from the seed; throws std::invalid_argument naming the bad
// setting (an unknown parameter, T without a schedule, a free period under
// a schedule, a seed that does not span the period), numeric::BvpError when
// the start cannot be solved.
Branch followBranch(const BranchInputs& in, const BranchRequest& request);

// The schedule of the range of entrainment: light L for the fraction F of
// each period T (from lights-on at 0), dark after.
BranchLight photoperiod(double L, double F, double T);

struct EntrainmentRange {
  double light = 0;
  double Tlow = 0, Thigh = 0;
  std::string lowKind, highKind;
  double startPeriod = 0;    // the T the continuation started from
  double startPhase = 0;     // y1's peak after lights-on there (h)
  Branch up, down;           // the two branches (stable parts, to the ends)
};

// The range at light L from a free-running cycle (in darkness, or in
// constant light) given by `freeRunning` (times over one period, its
// states), searched within [Tmin, Tmax]; the schedule is `pattern` (its
// fractions; the pieces above 0 are the light phase, at level L), e.g.
// photoperiod(1, F, 24). Throws when no stable entrained cycle is found at
// the start.
EntrainmentRange entrainmentRange(const std::vector<double>& P, const numeric::BvpSolution& freeRunning,
                                  const BranchLight& pattern, double L, double Tmin, double Tmax,
                                  const BranchInputs& tolerances);

}  // namespace qv
