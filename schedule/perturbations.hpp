// Parameter and state perturbations: their records, their files, and their
// effect at a time (param_t, state_t).
#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "numeric/text/text_errors.hpp"

namespace qv {

struct ParamPerturbation {
  double param;  // position in the parameter vector, counting from 1
  double on;     // active from this time
  double off;    // no longer active from this time; off < on: never ends
  double size;
  char type;     // 'a' sets, 'f' multiplies, anything else adds
};

struct StatePerturbation {
  double state;  // position in the state vector, counting from 1
  double time;
  double size;
  char type;
};

struct ParamPerturbationFile {
  std::vector<ParamPerturbation> records;   // file order
  std::vector<double> perturbedParams;      // distinct parameter numbers, ascending
};

// Reads "<model>.pmpt" (one record per line: number, on, off, size, kind).
// A parameter number that is not a position 1..nParams is rejected, naming
// the file and the line. The file is not deleted. Something other than a file
// under the name counts as no file, with a warning.
ParamPerturbationFile ReadParamPerturbations(const std::string& path, int nParams,
                                             numeric::Warnings* warnings = nullptr);

// Reads "<model>.stpt" (one record per line: number, time, size, kind), in
// file order; a state number outside 1..nStates is rejected likewise. A time
// below the one before it (a segment integrated backwards) adds a warning, as
// does something other than a file under the name.
std::vector<StatePerturbation> ReadStatePerturbations(const std::string& path, int nStates,
                                                      numeric::Warnings* warnings = nullptr);

// The readers' checks of one record, line `line` of the file at path: a
// parameter (state) number that is a position 1..nParams (1..nStates), on and
// off times that are not NaN (a state perturbation's time finite). A record
// that fails is the error naming the file and the line.
void checkParamPerturbation(const std::string& path, int line, const ParamPerturbation& r, int nParams);
void checkStatePerturbation(const std::string& path, int line, const StatePerturbation& r, int nStates);

inline double applyPerturbation(double value, char type, double size) {
  if (type == 'a') return size;
  if (type == 'f') return value * size;
  return value + size;
}

// When a record is in force: at t when t >= on and, in addition, t < off or
// on > off. So from on (included) to off (excluded) when on < off; from on
// for ever, an infinite t included, when on > off; never when on == off or
// either time is NaN; and at no NaN t. Everything that asks whether or when a
// perturbation acts (param_t, the kept parameters, the switch times) asks here.
inline bool isActive(const ParamPerturbation& r, double t) {
  return t >= r.on && (t < r.off || r.on > r.off);
}

// isActive as a window: active at t exactly when start <= t and, unless
// forEver, t < end.
struct ActiveWindow {
  bool never;    // active at no t; the other fields are then unused
  double start;  // switches on here
  bool forEver;  // never switches off again
  double end;    // switches off here, unless forEver
};

inline ActiveWindow activeWindow(const ParamPerturbation& r) {
  if (!(r.on < r.off) && !(r.on > r.off)) return {true, r.on, false, r.off};  // equal, or a NaN
  return {false, r.on, r.on > r.off, r.off};
}

// The times at which some record of pets switches on or off (each window's
// start, and its end unless it lasts for ever), ascending, each once; they
// may be infinite, never NaN. No record switches anywhere else: before the
// first none is active, and over each span [s, next) (after the last, from s
// on) every record is active throughout or not at all, as it is at s.
inline std::vector<double> perturbationSwitchTimes(const std::vector<ParamPerturbation>& pets) {
  std::vector<double> times;
  for (const ParamPerturbation& r : pets) {
    const ActiveWindow w = activeWindow(r);
    if (w.never) continue;
    times.push_back(w.start);
    if (!w.forEver) times.push_back(w.end);
  }
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

// The parameter vector in force at t: base values with every active record
// applied in file order. P must have the size of base.
inline void param_t(std::span<const double> base, const std::vector<ParamPerturbation>& pets,
                    double t, std::span<double> P) {
  std::copy(base.begin(), base.end(), P.begin());
  for (const auto& r : pets) {
    if (isActive(r, t)) {
      double& p = P[static_cast<std::size_t>(r.param) - 1];
      p = applyPerturbation(p, r.type, r.size);
    }
  }
}

// Applies in file order every state perturbation whose time equals t; an
// element a record changed is raised to 0 when it went below 0.
inline void state_t(std::span<const StatePerturbation> pets, double t, std::span<double> y) {
  for (const auto& r : pets) {
    if (r.time != t) continue;
    double& v = y[static_cast<std::size_t>(r.state) - 1];
    v = applyPerturbation(v, r.type, r.size);
    if (v < 0) v = 0;
  }
}

}  // namespace qv
