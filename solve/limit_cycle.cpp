// The limit-cycle search: the seed's checks, the guarded boundary-value solve
// and its three outcomes.
#include "solve/limit_cycle.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "model/model.hpp"
#include "numeric/text/number_syntax.hpp"
#include "solve/laps.hpp"

namespace qv {

namespace nm = numeric;

namespace {

std::string hours(double t) { return numeric::text::shownNumber(t); }

void reportOutcome(const LimitCycleContext& c, const char* message) {
  if (!c.ReturnMsg) throw std::logic_error("the limit-cycle search has no ReturnMsg writer");
  c.ReturnMsg(message);
}

// The mesh points of a found cycle that its Time.txt tells apart. Times are
// written with six decimals, and a later search reads them back as its
// seed, which must increase strictly; a switch time less than a millionth
// of an hour from a seed time is a mesh point of its own, beside it. Of
// points whose times print alike the first is kept, and the last point (the
// end of the period) always, in place of the one before it.
std::vector<Eigen::Index> pointsPrintedApart(const nm::Vec& x) {
  std::vector<Eigen::Index> kept;
  const Eigen::Index last = x.size() - 1;
  for (Eigen::Index k = 0; k <= last; ++k) {
    if (!kept.empty() && !printsApart(x[kept.back()], x[k])) {
      if (k != last) continue;
      if (kept.size() > 1) kept.pop_back();
    }
    kept.push_back(k);
  }
  return kept;
}

// The first switch time strictly between a and b, or nullptr.
const double* firstSwitchInside(const std::vector<double>& switches, double a, double b) {
  const auto it = std::upper_bound(switches.begin(), switches.end(), a);
  return it != switches.end() && *it < b ? &*it : nullptr;
}

// Before the solve: the checks whose failure ends the run (the seed is
// never deleted; it stays as it was).
void checkSeed(bool freePeriod, const std::vector<double>& switches,
               const std::vector<double>& times, const numeric::Table& rows) {
  checkSeedSpan(times);
  if (freePeriod && !times.empty()) {
    const double a = *std::min_element(times.begin(), times.end());
    const double b = *std::max_element(times.begin(), times.end());
    if (const double* s = firstSwitchInside(switches, a, b))
      throw std::runtime_error(
          "Settings.txt: period=free needs light and parameters that stay constant over the "
          "seed, but they switch at " + hours(*s) + " h, inside the seed's span " + hours(a) +
          " to " + hours(b) + " h (Time.txt).");
  }
  // The solver's own count of its first mesh: a free period is solved
  // without switches.
  const std::size_t points =
      nm::bvpFirstMeshPoints(times, freePeriod ? std::vector<double>() : switches);
  const std::string ceiling = "; the limit-cycle search takes at most " +
                              std::to_string(nm::kBvpMaxMeshPoints) + " mesh points.";
  if (rows.rows() > nm::kBvpMaxMeshPoints)
    throw std::runtime_error("Data.txt: the seed holds " + std::to_string(rows.rows()) + " rows" +
                             ceiling);
  if (times.size() > nm::kBvpMaxMeshPoints)
    throw std::runtime_error("Time.txt: the seed holds " + std::to_string(times.size()) + " times" +
                             ceiling);
  if (points > nm::kBvpMaxMeshPoints)
    throw std::runtime_error("Time.txt: the seed's " + std::to_string(times.size()) +
                             " times and the switch times of the light or the parameters inside "
                             "its span make a first mesh of " + std::to_string(points) + " points" +
                             ceiling);
}

}  // namespace

void bc(const nm::Vec& ya, const nm::Vec& yb, nm::Vec& f) { f = ya - yb; }

void bcjac(std::size_t n, const nm::Vec& /*ya*/, const nm::Vec& /*yb*/, nm::Mat& dBCdya,
           nm::Mat& dBCdyb) {
  const auto m = static_cast<Eigen::Index>(n);
  dBCdya = nm::Mat::Identity(m, m);
  dBCdyb = -nm::Mat::Identity(m, m);
}

std::vector<double> switchTimes(double HAS_LD, const numeric::Table& LD_DEF,
                                const std::vector<ParamPerturbation>& PARAM_PET) {
  std::vector<double> times = perturbationSwitchTimes(PARAM_PET);
  if (HAS_LD > 0)
    for (std::size_t k = 1; k < LD_DEF.rows(); ++k)
      if (LD_DEF(k, 1) != LD_DEF(k - 1, 1) && !std::isnan(LD_DEF(k, 0))) times.push_back(LD_DEF(k, 0));
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

SearchResult limitCycleSearch(const LimitCycleContext& c, const numeric::OdeSystem& system,
                              numeric::LastWarning& lastwarn, const numeric::BvpOptions& options) {
  const std::size_t n = c.n;
  if (!c.readSeed || !c.takeCycle)
    throw std::logic_error("the limit-cycle search lacks its seed or its place for the cycle");
  // The seed, read and checked. It is not deleted: the run replaces its
  // files by the results once they are known.
  std::vector<double> times;
  numeric::Table rows(0, n);
  c.readSeed(times, rows);
  std::vector<double> switches = c.switches;
  std::sort(switches.begin(), switches.end());
  checkSeed(c.freePeriod, switches, times, rows);
  // The initial guess.
  nm::BvpSolution rinit;
  rinit.x = Eigen::Map<const nm::Vec>(times.data(), static_cast<Eigen::Index>(times.size()));
  rinit.y.resize(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(rows.rows()));
  for (std::size_t k = 0; k < rows.rows(); ++k)
    for (std::size_t j = 0; j < n; ++j)
      rinit.y(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(k)) = rows(k, j);
  // The last warning is cleared: only a warning of this solve decides.
  lastwarn.set("");
  // The problem. With a free period the inputs are those in force at the
  // seed's start, constant over its span (checked above): the model is then
  // autonomous, as a cycle of unknown period requires.
  nm::BvpSystem sys;
  nm::BvpOptions opts = options;
  opts.freePeriod = c.freePeriod;
  if (c.freePeriod) {
    const double a = times.empty() ? 0.0 : times.front();
    sys.f = [f = system.f, a](double, const nm::Vec& y, nm::Vec& dy) { f(a, y, dy); };
    if (system.jacobian)
      sys.jacobian = [J = system.jacobian, a](double, const nm::Vec& y, nm::Mat& m) { J(a, y, m); };
  } else {
    sys.f = system.f;
    sys.jacobian = system.jacobian;
    sys.switches = switches;
  }
  // The guarded solve: only a failed solve is caught.
  nm::BvpSolution lc;
  FloquetMultipliers multipliers;
  const char* outcome = kCycleFound;
  try {
    if (n != static_cast<std::size_t>(model::kStates))
      throw nm::BvpError("the search needs the " + std::to_string(model::kStates) +
                         " states as outputs, the output codes number " + std::to_string(n));
    const nm::BcFn bcFn = [](const nm::Vec& ya, const nm::Vec& yb, nm::Vec& f) { bc(ya, yb, f); };
    lc = nm::bvp4c(sys, bcFn, rinit, opts, &lastwarn);
    if (lastwarn.identifiedSinceCleared()) {
      outcome = kCycleNotConverged;
    } else {
      // A free-running cycle is one lap: a solution that runs its orbit
      // several times is solved again from its first lap.
      if (c.freePeriod) lc = oneLap(sys, bcFn, lc, opts);
      // A free period longer than the seed's span may reach a switch time
      // after the seed's end: that orbit is no cycle of the run's inputs.
      if (c.freePeriod && firstSwitchInside(switches, lc.x[0], lc.x[lc.x.size() - 1]))
        throw nm::BvpError("the found period reaches a switch time of the inputs");
      multipliers = nm::floquetMultipliers(sys, lc);
    }
  } catch (const nm::BvpError&) {
    outcome = kCycleNotFound;
  }
  reportOutcome(c, outcome);
  // The cycle, or the seed as read, replaces the tables. A seed whose rows and
  // times differ in number is written back whole.
  SearchResult out;
  const auto handOver = [&](const std::vector<double>& t, const numeric::Table& r) {
    c.takeCycle(t, r);
    out.points = std::max(t.size(), r.rows());
    if (r.rows() > 0) {
      const auto last = r.row(r.rows() - 1);
      out.lastState.assign(last.begin(), last.end());
    }
  };
  if (outcome != kCycleFound) {
    handOver(times, rows);
  } else {
    std::vector<double> cycleTimes;
    numeric::Table cycle(0, n);
    std::vector<double> row(n);
    for (const Eigen::Index k : pointsPrintedApart(lc.x)) {
      cycleTimes.push_back(lc.x[k]);
      for (std::size_t j = 0; j < n; ++j) row[j] = lc.y(static_cast<Eigen::Index>(j), k);
      cycle.appendRow(row);
    }
    handOver(cycleTimes, cycle);
    if (c.takeMultipliers) c.takeMultipliers(multipliers);
  }
  return out;
}

}  // namespace qv
