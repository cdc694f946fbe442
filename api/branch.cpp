// quorvel::branch and quorvel::entrainment: the inputs' schedule as a
// pattern over one period, the seed (given, or the last period of a settling
// run), and the continuation of solve/branch.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/quorvel.hpp"
#include "numeric/bvp/bvp4c.hpp"
#include "numeric/text/number_syntax.hpp"
#include "solve/branch.hpp"

namespace quorvel {
namespace {

namespace nm = qv::numeric;

// Follows the cycle of the twelve states along one parameter, and finds for each given light level
// the range of light periods that the cycle keeps to. The light table is first reduced to one
// period, as fractions and levels; an empty pattern stands for constant light and decides whether
// a cycle is free-running. seedOf then supplies a starting orbit, copied from the inputs or cut
// from the end of a simulate call. The solver in solve/branch takes over from there, and its
// points are copied into the public types. Both entry points run inside guarded, which turns
// solver errors into RunError.
constexpr int kStateCodes[kStateCount] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 25, 29};
constexpr int kSettlingPeriods = 10;
constexpr double kFreeSettling = 240;  // h of a free-running settling run

std::string number(double v) { return nm::text::shownNumber(v); }

// LD.txt as a pattern over its first period, or a constant level.
qv::BranchLight lightOf(const Inputs& in) {
  // Rows (0, 0), (12, 1), (24, 0) give change = 1, back = 2, a period of 24 and the pattern (0,
  // 0), (0.5, 1).
  qv::BranchLight light;
  if (!in.ld || in.ld->rows == 0 || in.ld->cols < 2) return light;  // darkness
  const Table& ld = *in.ld;
  const double t0 = ld(0, 0), v0 = ld(0, 1);
  // Row 0 cannot differ from itself, so 0 serves as "not found" for both change and back.
  std::size_t change = 0;
  for (std::size_t r = 1; r < ld.rows && change == 0; ++r)
    if (ld(r, 1) != v0) change = r;
  if (change == 0) {
    light.level = v0;
    return light;
  }
  std::size_t back = 0;
  // The first return to v0 from another level closes the period; later rows are not looked at.
  for (std::size_t r = change + 1; r < ld.rows && back == 0; ++r)
    if (ld(r, 1) == v0 && ld(r - 1, 1) != v0) back = r;
  if (back == 0)
    throw RunError("LD.txt: the light does not come back to its first value (" + number(v0) +
                   " at " + number(t0) + " h), so it gives no period for a branch.");
  const double T = ld(back, 0) - t0;
  // Written as a negation so that a NaN is refused too; T divides every fraction below.
  if (!(T > 0)) throw RunError("LD.txt: the light schedule's times must increase.");
  light.period = T;
  light.origin = t0;
  for (std::size_t r = 0; r < back; ++r) {
    // A row that repeats the level before it adds no switch, so the pattern holds level changes
    // only, starting at fraction 0.
    if (!light.pattern.empty() && light.pattern.back().second == ld(r, 1)) continue;
    light.pattern.emplace_back((ld(r, 0) - t0) / T, ld(r, 1));
  }
  return light;
}

// The light table of the pattern from its origin over `periods` periods.
Table ldOf(const qv::BranchLight& light, int periods) {
  Table t;
  t.cols = 2;
  // The bound is inclusive: one more copy of the pattern starts at the end of the last period, so
  // the table reaches past the end of the settling run. Two switches over 10 periods of 24 h from
  // 0 give 22 rows, the last at 252 h.
  for (int m = 0; m <= periods; ++m)
    for (const auto& [fraction, level] : light.pattern) {
      // Each time is computed from the origin instead of being added up, so rounding does not
      // build up over the periods.
      t.values.push_back(light.origin + (m + fraction) * light.period);
      t.values.push_back(level);
      ++t.rows;
    }
  return t;
}

// The seed's column of each state: by the output codes when the seed has a
// column per code and they hold every state's; else the twelve columns are
// the states in order. Empty when neither fits.
std::vector<std::size_t> stateColumns(const Inputs& in, std::size_t cols) {
  std::vector<std::size_t> at;
  if (cols == in.codes.size()) {
    for (const int code : kStateCodes) {
      const auto it = std::find(in.codes.begin(), in.codes.end(), code);
      // One missing state makes the lookup by code useless; the partial list is cleared below and
      // a table of twelve columns is then read in state order.
      if (it == in.codes.end()) break;
      at.push_back(static_cast<std::size_t>(it - in.codes.begin()));
    }
    if (at.size() == static_cast<std::size_t>(kStateCount)) return at;
    at.clear();
  }
  if (cols == static_cast<std::size_t>(kStateCount))
    for (std::size_t j = 0; j < cols; ++j) at.push_back(j);
  return at;
}

// The seed of a branch: the inputs' own, or the last period of a settling run.
void seedOf(const Inputs& in, const qv::BranchLight& light, bool free, qv::BranchInputs& out) {
  // Both halves are needed; with only one of them set the seed comes from a settling run.
  if (in.seedTime && in.seedData) {
    const Table& d = *in.seedData;
    const std::vector<std::size_t> at = stateColumns(in, d.cols);
    if (at.empty() || d.rows != in.seedTime->size())
      throw RunError("branch: the seed needs one row of the twelve states per time (Time.txt, Data.txt), "
                     "or one of the output codes' columns when they hold every state's.");
    out.seedTimes = *in.seedTime;
    // The solver's layout is the transpose of the table's: one row per state, one column per time.
    out.seedStates.resize(kStateCount, static_cast<Eigen::Index>(d.rows));
    for (std::size_t r = 0; r < d.rows; ++r)
      for (int j = 0; j < kStateCount; ++j)
        out.seedStates(j, static_cast<Eigen::Index>(r)) = d(r, at[static_cast<std::size_t>(j)]);
    return;
  }
  const auto solver = in.settings.find("solver");
  if (solver != in.settings.end() && solver->second == "bvp4c")
    throw RunError("branch: solver=bvp4c needs the seed (Time.txt, Data.txt); a settling run needs an "
                   "initial-value method.");
  // A copy, so the caller's inputs keep their codes, perturbations and light.
  Inputs run = in;
  // Asking for exactly the states, in order, makes column j of the result state j, which the peak
  // search and the copy below rely on.
  run.codes.assign(std::begin(kStateCodes), std::end(kStateCodes));
  // Perturbations would push the run off the cycle it is meant to settle on.
  run.pmpt.reset();
  run.stpt.reset();
  run.seedTime.reset();
  run.seedData.reset();
  double tmax = kFreeSettling, from = 0;
  if (!free) {
    run.ld = ldOf(light, kSettlingPeriods);
    // With a 24 h period from origin 0 the run ends at 240 h and the seed starts at 216 h.
    tmax = light.origin + kSettlingPeriods * light.period;
    from = tmax - light.period;
    // A row at the last period's start: a perturbation of size 0 there.
    run.stpt = std::vector<StatePerturbation>{{1, from, 0, '+'}};
  }
  const Result r = simulate(run, tmax);
  if (free) {
    // The free-running period from y1's peaks over the last four days.
    std::vector<double> peaks;
    // A strict rise before and no rise after counts a flat top once: in 1, 2, 2, 1 only the first
    // 2 is a peak.
    for (std::size_t k = 1; k + 1 < r.time.size(); ++k)
      if (r.time[k] >= tmax - 96 && r.data(k, 0) > r.data(k - 1, 0) && r.data(k, 0) >= r.data(k + 1, 0))
        peaks.push_back(r.time[k]);
    if (peaks.size() < 2)
      throw RunError("branch: the settling run shows no rhythm in y1 to seed a free-running cycle.");
    // The mean distance between neighbouring peaks: peaks at 150, 174.5 and 199 h give 49 / 2 =
    // 24.5 h, so the seed starts at 215.5 h.
    const double tau = (peaks.back() - peaks.front()) / static_cast<double>(peaks.size() - 1);
    from = tmax - tau;
  }
  for (std::size_t k = 0; k < r.time.size(); ++k) {
    // The small slack keeps a row that rounding put just before the start.
    if (r.time[k] < from - 1e-9 * tmax) continue;
    // Of rows that share a time only the first is kept, since the seed's times must strictly
    // increase. This expects out.seedTimes to be empty on entry.
    if (!out.seedTimes.empty() && !(r.time[k] > out.seedTimes.back())) continue;
    out.seedTimes.push_back(r.time[k]);
  }
  out.seedStates.resize(kStateCount, static_cast<Eigen::Index>(out.seedTimes.size()));
  std::size_t col = 0;
  double last = -1e300;
  for (std::size_t k = 0; k < r.time.size(); ++k) {
    // The same choice of rows as in the loop above. The matrix was sized by that loop's count, so
    // the two conditions must change together or col runs past its columns.
    if (r.time[k] < from - 1e-9 * tmax || !(r.time[k] > last)) continue;
    last = r.time[k];
    for (int j = 0; j < kStateCount; ++j)
      out.seedStates(j, static_cast<Eigen::Index>(col)) = r.data(k, static_cast<std::size_t>(j));
    ++col;
  }
  // The fixed period's seed spans exactly the period: its first time is the
  // period's start (the row the perturbation put there).
  if (!free && !out.seedTimes.empty()) out.seedTimes.front() = from;
}

BranchPoint pointOf(const qv::BranchPoint& p) {
  BranchPoint out;
  out.value = p.value;
  out.period = p.period;
  out.range = p.range;
  out.peakPhase = p.peakPhase;
  out.codeRange = p.codeRange;
  out.codePeakPhase = p.codePeakPhase;
  out.largestMultiplier = p.largestMultiplier;
  out.stable = p.stable;
  out.multipliers = p.multipliers;
  out.orbitTime.assign(p.orbit.x.data(), p.orbit.x.data() + p.orbit.x.size());
  out.orbit.rows = static_cast<std::size_t>(p.orbit.x.size());
  out.orbit.cols = static_cast<std::size_t>(p.orbit.y.rows());
  // Times run in the outer loop, so each output row holds all states at one time.
  for (Eigen::Index k = 0; k < p.orbit.x.size(); ++k)
    for (Eigen::Index j = 0; j < p.orbit.y.rows(); ++j) out.orbit.values.push_back(p.orbit.y(j, k));
  return out;
}

template <class F>
auto guarded(F&& f) {
  try {
    return f();
  } catch (const RunError&) {
    // RunError is itself a runtime_error, so it must be caught first; the last handler would
    // rebuild it without its separate console text.
    throw;
  } catch (const nm::BvpError& e) {
    throw RunError(std::string("branch: the cycle could not be solved: ") + e.what());
  } catch (const std::invalid_argument& e) {
    // invalid_argument is a logic_error, which the runtime_error handler below does not catch.
    throw RunError(e.what());
  } catch (const std::runtime_error& e) {
    throw RunError(e.what());
  }
}

qv::BranchInputs tolerances(double relTol, double absTol, double nMax) {
  qv::BranchInputs t;
  t.relTol = relTol;
  t.absTol = absTol;
  t.nMax = nMax;
  return t;
}

}  // namespace

Branch branch(const Inputs& inputs, const std::string& param, double stop, const BranchOptions& options) {
  return guarded([&] {
    qv::BranchInputs in = tolerances(options.relTol, options.absTol, options.nMax);
    in.P = inputs.params;
    in.light = lightOf(inputs);
    in.freePeriod = options.free;
    // These codes are for the branch's output only; seedOf still reads the seed's columns by
    // inputs.codes.
    in.codes = options.codes ? *options.codes : inputs.codes;
    if (options.free && !in.light.pattern.empty())
      throw RunError("branch: a free-running branch needs constant light, but LD.txt switches; "
                     "remove LD.txt for constant darkness.");
    if (!options.free && in.light.pattern.empty())
      throw RunError("branch: without a light schedule that switches the cycle is free-running; "
                     "ask for a free branch (--free).");
    // Comes after the two light checks: it may cost a whole simulation, and a fixed-period
    // settling run needs a pattern that is not empty.
    seedOf(inputs, in.light, options.free, in);
    qv::BranchRequest request;
    request.param = param;
    request.to = stop;
    request.from = options.from;
    request.maxPoints = options.maxPoints;
    request.ds = options.ds;
    // The largest step is never below the first: ds = 0.5 with dsMax = 0.1 gives 0.5.
    request.dsMax = std::max(options.dsMax, options.ds);
    request.stopWhenUnstable = options.stopWhenUnstable;
    const qv::Branch b = qv::followBranch(in, request);
    Branch out;
    out.param = b.param;
    out.codes = b.codes;
    out.end = b.end;
    out.endMessage = b.endMessage;
    for (const qv::BranchPoint& p : b.points) out.points.push_back(pointOf(p));
    for (const qv::BranchEventRow& e : b.events) out.events.push_back({e.kind, e.value, e.period, e.detail});
    return out;
  });
}

std::vector<EntrainmentRange> entrainment(const Inputs& inputs, const std::vector<double>& lights,
                                          const EntrainmentOptions& options) {
  return guarded([&] {
    const qv::BranchInputs tol = tolerances(options.relTol, options.absTol, options.nMax);
    // The free-running cycle in darkness.
    Inputs dark = inputs;
    dark.ld.reset();
    qv::BranchInputs free = tol;
    free.P = inputs.params;
    free.freePeriod = true;
    // A seed carried by the inputs is used here as it is; otherwise the settling run takes place
    // without the light table.
    seedOf(dark, free.light, true, free);
    qv::BranchRequest probe;
    probe.param = "P1";
    // Only the first point of this branch is read, so the target merely has to differ from the
    // current value.
    probe.to = free.P.empty() ? 1 : free.P[0] + 1;
    probe.maxPoints = 0;
    const qv::Branch start = qv::followBranch(free, probe);
    if (start.points.empty())
      throw RunError("entrainment: the free-running cycle in darkness could not be solved (" +
                     start.endMessage + ").");
    const nm::BvpSolution cycle = start.points.front().orbit;
    qv::BranchLight pattern;
    if (options.photoperiod) {
      pattern = qv::photoperiod(1, *options.photoperiod, 24);
    } else {
      pattern = lightOf(inputs);
      // Constant light has no switches to stretch over a period, so the default pattern replaces
      // it.
      if (pattern.pattern.empty()) pattern = qv::photoperiod(1, 0.5, 24);
    }
    std::vector<EntrainmentRange> out;
    for (const double L : lights) {
      // Every light level starts from the same dark cycle, so the results do not depend on the
      // order of the levels.
      const qv::EntrainmentRange r =
          qv::entrainmentRange(inputs.params, cycle, pattern, L, options.Tmin, options.Tmax, tol);
      EntrainmentRange e;
      e.light = L;
      e.Tlow = r.Tlow;
      e.Thigh = r.Thigh;
      e.lowKind = r.lowKind;
      e.highKind = r.highKind;
      e.startPeriod = r.startPeriod;
      // Reading the downward branch backwards and then the upward one gives a single run of
      // periods: 24, 23, 22 and 24, 25 become 22, 23, 24, 25. The upward loop starts at 1 because
      // both share the start point.
      for (auto it = r.down.points.rbegin(); it != r.down.points.rend(); ++it)
        if (it->stable) {
          e.T.push_back(it->value);
          e.phase.push_back(it->peakPhase.front());
        }
      for (std::size_t k = 1; k < r.up.points.size(); ++k)
        if (r.up.points[k].stable) {
          e.T.push_back(r.up.points[k].value);
          e.phase.push_back(r.up.points[k].peakPhase.front());
        }
      out.push_back(std::move(e));
    }
    return out;
  });
}

}  // namespace quorvel
