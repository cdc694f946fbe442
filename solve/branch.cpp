// Branches of the model's cycles and the range of entrainment, on the
// continuation of numeric/bvp (see branch.hpp).
#include "solve/branch.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>

#include "model/equations.hpp"
#include "model/model.hpp"
#include "numeric/text/number_syntax.hpp"
#include "schedule/output_plan.hpp"

namespace qv {

namespace nm = numeric;

namespace {

std::string number(double v) { return numeric::text::shownNumber(v); }

enum class ParamKind { kP, kLight, kT };

struct Param {
  ParamKind kind = ParamKind::kP;
  int index = 0;  // P index 0..49
};

Param parseParam(const std::string& name) {
  if (name == "light") return {ParamKind::kLight, 0};
  if (name == "T") return {ParamKind::kT, 0};
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'P' && name[1] >= '1' && name[1] <= '9') {
    int k = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') k = -1;
      if (k >= 0) k = 10 * k + (name[i] - '0');
    }
    if (k >= 1 && k <= model::kParams) return {ParamKind::kP, k - 1};
  }
  throw std::invalid_argument("branch: the parameter \"" + name +
                              "\" is none of P1..P50, light, T.");
}

// The light in the time of the start's period: the pieces of the pattern laid
// out over the periods that cover the span (a switch at each piece's start).
struct LightPieces {
  bool pattern = false;
  double constant = 0;
  std::vector<double> at;      // increasing starts
  std::vector<double> level;
  std::vector<char> lightPhase;
  // Right-continuous: the piece with the greatest start not after x.
  std::size_t piece(double x) const {
    const auto it = std::upper_bound(at.begin(), at.end(), x);
    return it == at.begin() ? 0 : static_cast<std::size_t>(it - at.begin()) - 1;
  }
};

LightPieces layOut(const BranchLight& light, double a, double b) {
  LightPieces p;
  p.constant = light.level;
  if (light.pattern.empty()) return p;
  p.pattern = true;
  const double T = light.period;
  const auto first = static_cast<long long>(std::floor((a - light.origin) / T)) - 1;
  const auto last = static_cast<long long>(std::ceil((b - light.origin) / T)) + 1;
  for (long long m = first; m <= last; ++m)
    for (const auto& [fraction, level] : light.pattern) {
      p.at.push_back(light.origin + (static_cast<double>(m) + fraction) * T);
      p.level.push_back(level);
      p.lightPhase.push_back(level > 0 ? 1 : 0);
    }
  return p;
}

void checkLight(const BranchLight& light) {
  if (light.pattern.empty()) {
    if (!std::isfinite(light.level))
      throw std::invalid_argument("branch: the constant light level is not finite.");
    return;
  }
  if (!(light.period > 0) || !std::isfinite(light.period))
    throw std::invalid_argument("branch: the schedule's period must be positive, not " +
                                number(light.period) + ".");
  double prev = -1;
  for (const auto& [fraction, level] : light.pattern) {
    if (!(fraction >= 0 && fraction < 1) || !(fraction > prev) || !std::isfinite(level))
      throw std::invalid_argument(
          "branch: the light pattern's pieces need increasing starts in [0, 1) of the period "
          "and finite levels.");
    prev = fraction;
  }
  if (light.pattern.front().first != 0)
    throw std::invalid_argument("branch: the light pattern's first piece must start at 0.");
}

// The model at the branch's parameter value lambda, in the start period's
// time (scaled by T / T0 when the parameter is T). The terms of P are kept
// for the last value of a P parameter.
struct ModelAt {
  std::vector<double> P;
  LightPieces light;
  Param param;
  double T0 = 1;
  double lastLambda = std::numeric_limits<double>::quiet_NaN();
  model::ParameterTerms terms{};

  double lightAt(double x, double lambda) const {
    if (!light.pattern) return param.kind == ParamKind::kLight ? lambda : light.constant;
    const std::size_t k = light.piece(x);
    if (param.kind == ParamKind::kLight && light.lightPhase[k]) return lambda;
    return light.level[k];
  }
  void prepare(double lambda) {
    if (param.kind == ParamKind::kP) {
      if (lambda != lastLambda) {
        P[static_cast<std::size_t>(param.index)] = lambda;
        terms = model::parameterTerms(P.data());
        lastLambda = lambda;
      }
    } else if (std::isnan(lastLambda)) {
      terms = model::parameterTerms(P.data());
      lastLambda = 0;
    }
  }
  double scale(double lambda) const { return param.kind == ParamKind::kT ? lambda / T0 : 1.0; }
  void f(double x, const nm::Vec& y, double lambda, nm::Vec& dy) {
    prepare(lambda);
    const double L = lightAt(x, lambda);
    equations({P, std::span<const double>(&L, 1), &terms}, y, dy);
    const double s = scale(lambda);
    if (s != 1) dy *= s;
  }
  void jacobian(double x, const nm::Vec& y, double lambda, nm::Mat& J) {
    prepare(lambda);
    const double L = lightAt(x, lambda);
    equationsJacobian({P, std::span<const double>(&L, 1), &terms}, y, J);
    const double s = scale(lambda);
    if (s != 1) J *= s;
  }
};

// The time of the maximum over the cycle of the values v at the times t
// (t increasing, the last one a period after the first and its value the
// first's again): the parabola through the largest sample and its
// neighbours, the cycle closed on itself; at the sample itself when a
// neighbour has its time (the quantity jumps there).
double peakTime(std::span<const double> t, std::span<const double> v) {
  const std::size_t m = t.size();
  std::size_t k = 0;
  for (std::size_t i = 1; i + 1 < m; ++i)
    if (v[i] > v[k]) k = i;
  const double period = t[m - 1] - t[0];
  const std::size_t prev = k == 0 ? m - 2 : k - 1;
  const std::size_t next = k + 1;
  const double tp = k == 0 ? t[prev] - period : t[prev], tn = t[next], t0 = t[k];
  if (tp == t0 || tn == t0) return t0;
  const double yp = v[prev], y0 = v[k], yn = v[next];
  // The vertex of the parabola through the three points.
  const double d1 = (y0 - yp) / (t0 - tp), d2 = (yn - y0) / (tn - t0);
  const double curv = (d2 - d1) / (tn - tp);
  double at = t0;
  if (curv < 0) at = (tp + t0) / 2 - d1 / (2 * curv);
  return std::clamp(at, tp, tn);
}

// Hours from the period's start (lights-on; a free-running cycle's first
// time) to the time t of the cycle c.
double phaseOf(double t, const nm::ContinuationPoint& c, bool freePeriod, const BranchLight& light,
               double T0) {
  const double a = c.cycle.x[0];
  double phase;
  if (freePeriod || light.pattern.empty()) {
    phase = t - a;
  } else {
    // In the start period's time, from lights-on, then in hours at this period.
    const double xm = a + (t - a) * (T0 / c.period);
    phase = (xm - light.origin) / T0;
    phase = (phase - std::floor(phase)) * c.period;
  }
  phase = std::fmod(phase, c.period);
  if (phase < 0) phase += c.period;
  return phase;
}

BranchPoint pointOf(const nm::ContinuationPoint& c, bool freePeriod, const BranchLight& light,
                    double T0) {
  BranchPoint p;
  p.value = c.lambda;
  p.period = c.period;
  p.largestMultiplier = c.largestMultiplier;
  p.stable = c.stable;
  p.multipliers = c.multipliers;
  p.orbit = c.cycle;
  const nm::Vec& x = c.cycle.x;
  const std::span<const double> times(x.data(), static_cast<std::size_t>(x.size()));
  std::vector<double> values(times.size());
  for (int j = 0; j < c.cycle.y.rows(); ++j) {
    p.range.push_back(c.cycle.y.row(j).maxCoeff() - c.cycle.y.row(j).minCoeff());
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = c.cycle.y(j, static_cast<Eigen::Index>(k));
    p.peakPhase.push_back(phaseOf(peakTime(times, values), c, freePeriod, light, T0));
  }
  return p;
}

// The codes of a branch's own columns: those asked for that are no state's,
// each once, in the order asked.
std::vector<int> ownColumns(const std::vector<int>& codes) {
  std::vector<int> out;
  for (const int code : codes)
    if (stateOfCode(code) < 0 && std::find(out.begin(), out.end(), code) == out.end())
      out.push_back(code);
  return out;
}

// Each code's range and peak phase over the cycle of c into p: its values at
// the nodes as the recorder computes a row's, with the model at c's
// parameter value and the light in force at the node (at a switch also the
// light just before it, a sample of its own at the same time).
void addCodes(BranchPoint& p, const nm::ContinuationPoint& c, const std::vector<int>& codes,
              ModelAt& model, bool freePeriod, const BranchLight& light) {
  const std::size_t nc = codes.size();
  if (nc == 0) return;
  const std::vector<double> asked(codes.begin(), codes.end());
  const OutputPlan plan(asked);
  model.prepare(c.lambda);
  const std::size_t N = c.meshTimes.size() - 1;
  std::vector<double> t;
  std::vector<std::vector<double>> v(nc);
  std::vector<double> out(nc);
  const auto sample = [&](std::size_t k, double L) {
    std::fill(out.begin(), out.end(), 0.0);
    const nm::Vec y = c.cycle.y.col(static_cast<Eigen::Index>(k));
    plan.compute(y.data(), model.P.data(), L, out);
    t.push_back(c.cycle.x[static_cast<Eigen::Index>(k)]);
    for (std::size_t i = 0; i < nc; ++i) v[i].push_back(out[i]);
  };
  for (std::size_t k = 0; k <= N; ++k) {
    const double xk = c.meshTimes[k];
    if (k > 0 && c.switchNodes[k])
      sample(k, model.lightAt(std::nextafter(xk, -std::numeric_limits<double>::infinity()), c.lambda));
    if (k < N) {
      sample(k, model.lightAt(xk, c.lambda));
    } else {
      // The period's end is the next period's start: the first node's value.
      t.push_back(c.cycle.x[static_cast<Eigen::Index>(k)]);
      for (std::size_t i = 0; i < nc; ++i) v[i].push_back(v[i].front());
    }
  }
  for (std::size_t i = 0; i < nc; ++i) {
    const auto [lo, hi] = std::minmax_element(v[i].begin(), v[i].end());
    p.codeRange.push_back(*hi - *lo);
    p.codePeakPhase.push_back(phaseOf(peakTime(t, v[i]), c, freePeriod, light, model.T0));
  }
}

}  // namespace

BranchLight photoperiod(double L, double F, double T) {
  if (!(F > 0 && F < 1))
    throw std::invalid_argument("entrainment: the photoperiod fraction must lie in (0, 1), not " +
                                number(F) + ".");
  BranchLight light;
  light.pattern = {{0.0, L}, {F, 0.0}};
  light.period = T;
  return light;
}

Branch followBranch(const BranchInputs& in, const BranchRequest& request) {
  const Param param = parseParam(request.param);
  if (in.P.size() < static_cast<std::size_t>(model::kParams))
    throw std::invalid_argument("branch: the model needs " + std::to_string(model::kParams) +
                                " parameters, " + std::to_string(in.P.size()) + " were given.");
  checkLight(in.light);
  const std::size_t m = in.seedTimes.size();
  if (m < 2 || in.seedStates.rows() != model::kStates ||
      in.seedStates.cols() != static_cast<Eigen::Index>(m))
    throw std::invalid_argument("branch: the seed needs at least two times and the " +
                                std::to_string(model::kStates) + " states at each.");
  const bool pattern = !in.light.pattern.empty();
  const double a = in.seedTimes.front(), b = in.seedTimes.back();
  const double span = b - a;
  if (in.freePeriod && pattern)
    throw std::invalid_argument(
        "branch: a free-running branch needs constant light, not a schedule with a pattern.");
  if (!in.freePeriod && !pattern)
    throw std::invalid_argument(
        "branch: under constant light the cycle is free-running; ask for a free period.");
  if (param.kind == ParamKind::kT && !pattern)
    throw std::invalid_argument("branch: the parameter T needs a periodic light schedule.");
  if (!in.freePeriod && std::abs(span - in.light.period) > 1e-6 * in.light.period)
    throw std::invalid_argument("branch: the seed spans " + number(span) +
                                " h, not one period of the schedule (" + number(in.light.period) +
                                " h).");
  if (param.kind == ParamKind::kLight && pattern &&
      std::none_of(in.light.pattern.begin(), in.light.pattern.end(),
                   [](const auto& piece) { return piece.second > 0; }))
    throw std::invalid_argument("branch: the schedule has no light phase (no piece above 0) to vary.");

  auto model = std::make_shared<ModelAt>();
  model->P.assign(in.P.begin(), in.P.begin() + model::kParams);
  model->light = layOut(in.light, a, b);
  model->param = param;
  model->T0 = pattern ? in.light.period : span;
  double lambda0 = 0;
  switch (param.kind) {
    case ParamKind::kP: lambda0 = model->P[static_cast<std::size_t>(param.index)]; break;
    case ParamKind::kT: lambda0 = in.light.period; break;
    case ParamKind::kLight:
      lambda0 = in.light.level;
      if (pattern) {
        lambda0 = 0;
        for (const auto& piece : in.light.pattern) lambda0 = std::max(lambda0, piece.second);
      }
      break;
  }
  if (!std::isfinite(request.to) || request.to == lambda0)
    throw std::invalid_argument("branch: --to must be a finite value other than the start's, " +
                                number(lambda0) + ".");

  nm::ContinuationSystem sys;
  sys.f = [model](double x, const nm::Vec& y, double lambda, nm::Vec& dy) { model->f(x, y, lambda, dy); };
  sys.jacobian = [model](double x, const nm::Vec& y, double lambda, nm::Mat& J) {
    model->jacobian(x, y, lambda, J);
  };
  sys.freePeriod = in.freePeriod;
  if (!in.freePeriod) {
    for (const double s : model->light.at)
      if (s > a && s < b) sys.switches.push_back(s);
    // A switch at the span's end is where the next period starts.
    for (const double s : model->light.at)
      if (std::abs(s - b) <= 1e-9 * span) sys.switches.push_back(b);
  }
  if (param.kind == ParamKind::kT) sys.period = [](double T) { return T; };

  nm::ContinuationOptions o;
  o.relTol = in.relTol;
  o.absTol = in.absTol;
  o.nMax = in.nMax;
  o.ds = request.ds;
  o.dsMin = request.dsMin;
  o.dsMax = request.dsMax;
  o.maxSteps = request.maxPoints;
  o.stopWhenUnstable = request.stopWhenUnstable;
  const double dir = request.to > lambda0 ? 1 : -1;
  o.direction = static_cast<int>(dir);
  double behind = request.from ? *request.from : lambda0 - (request.to - lambda0);
  if (!request.from) {
    if (param.kind == ParamKind::kT) behind = std::max(behind, 0.05 * lambda0);
    if (param.kind == ParamKind::kLight) behind = std::max(behind, 0.0);
    if (param.kind == ParamKind::kP && lambda0 >= 0) behind = std::max(behind, 0.0);
  }
  o.lambdaMax = dir > 0 ? request.to : behind;
  o.lambdaMin = dir > 0 ? behind : request.to;
  if (!(lambda0 >= o.lambdaMin && lambda0 <= o.lambdaMax))
    throw std::invalid_argument("branch: the start value " + number(lambda0) +
                                " lies outside the bounds.");
  o.lambdaScale = lambda0 != 0 ? std::abs(lambda0) : 1.0;
  o.hopfAmplitude = 0.05;

  nm::BvpSolution seed;
  seed.x = Eigen::Map<const nm::Vec>(in.seedTimes.data(), static_cast<Eigen::Index>(m));
  seed.y = in.seedStates;
  const nm::ContinuationResult r = nm::continueCycles(sys, seed, lambda0, o);

  Branch out;
  out.param = request.param;
  out.codes = ownColumns(in.codes);
  out.end = nm::endName(r.end);
  out.endMessage = r.endMessage;
  out.stats = r.stats;
  for (const nm::ContinuationPoint& c : r.points) {
    out.points.push_back(pointOf(c, in.freePeriod, in.light, model->T0));
    addCodes(out.points.back(), c, out.codes, *model, in.freePeriod, in.light);
  }
  for (const nm::BranchEvent& e : r.events)
    out.events.push_back({nm::eventName(e.kind), e.lambda, e.period,
                          e.kind == nm::BranchEventKind::kEnd ? std::string(nm::endName(r.end)) + ": " + e.detail
                                                               : e.detail});
  return out;
}

namespace {

// The state of the periodic cycle c at time t (any t; linear between nodes).
nm::Vec cycleAt(const nm::BvpSolution& c, double t) {
  const Eigen::Index m = c.x.size();
  const double a = c.x[0], T = c.x[m - 1] - a;
  double s = std::fmod(t - a, T);
  if (s < 0) s += T;
  s += a;
  Eigen::Index k = std::upper_bound(c.x.data(), c.x.data() + m, s) - c.x.data() - 1;
  k = std::clamp<Eigen::Index>(k, 0, m - 2);
  const double w = (s - c.x[k]) / (c.x[k + 1] - c.x[k]);
  return (1 - w) * c.y.col(k) + w * c.y.col(k + 1);
}

// The end of the stable part of a branch: the first event of stability
// (or the end's reason when the branch stopped first).
void endOf(const Branch& b, double& value, std::string& kind) {
  for (const BranchEventRow& e : b.events)
    if (e.kind == "fold" || e.kind == "period-doubling" || e.kind == "torus" ||
        e.kind == "branch-point") {
      value = e.value;
      kind = e.kind;
      return;
    }
  value = b.points.empty() ? std::numeric_limits<double>::quiet_NaN() : b.points.back().value;
  kind = "end:" + b.end;
}

}  // namespace

EntrainmentRange entrainmentRange(const std::vector<double>& P, const nm::BvpSolution& freeRunning,
                                  const BranchLight& pattern, double L, double Tmin, double Tmax,
                                  const BranchInputs& tolerances) {
  checkLight(pattern);
  if (pattern.pattern.empty() ||
      std::none_of(pattern.pattern.begin(), pattern.pattern.end(),
                   [](const auto& piece) { return piece.second > 0; }))
    throw std::invalid_argument("entrainment: the schedule needs a light phase (a piece above 0).");
  if (freeRunning.x.size() < 3 || freeRunning.y.rows() != model::kStates)
    throw std::invalid_argument("entrainment: the free-running cycle needs times and the 12 states.");
  const double tau = freeRunning.x[freeRunning.x.size() - 1] - freeRunning.x[0];
  if (!(Tmin > 0) || !(Tmax > Tmin))
    throw std::invalid_argument("entrainment: the range of T must be 0 < LO < HI.");
  const double T = std::clamp(tau, Tmin, Tmax);
  EntrainmentRange out;
  out.light = L;
  out.startPeriod = T;
  // A stable entrained cycle at T: the free-running cycle at shifted phases
  // as seeds (weak light has a stable and a saddle cycle there).
  BranchInputs in = tolerances;
  in.P = P;
  in.light = pattern;
  in.light.period = T;
  in.light.origin = 0;
  for (auto& piece : in.light.pattern)
    if (piece.second > 0) piece.second = L;
  in.freePeriod = false;
  const int kTimes = 97;
  in.seedTimes.resize(kTimes);
  in.seedStates.resize(model::kStates, kTimes);
  bool started = false;
  Branch start;
  for (const double shift : {0.0, 0.5, 0.25, 0.75, 0.125, 0.375, 0.625, 0.875}) {
    for (int k = 0; k < kTimes; ++k) {
      const double t = T * k / (kTimes - 1);
      in.seedTimes[static_cast<std::size_t>(k)] = t;
      in.seedStates.col(k) = cycleAt(freeRunning, freeRunning.x[0] + shift * tau + t * tau / T);
    }
    BranchRequest probe;
    probe.param = "T";
    probe.to = Tmax;
    probe.from = Tmin;
    probe.maxPoints = 0;
    try {
      start = followBranch(in, probe);
    } catch (const nm::BvpError&) {
      continue;
    }
    if (!start.points.empty() && start.points.front().stable) {
      started = true;
      break;
    }
  }
  if (!started)
    throw std::runtime_error("entrainment: no stable entrained cycle was found at T = " + number(T) +
                             " h under light " + number(L) + ".");
  const BranchPoint& s0 = start.points.front();
  out.startPhase = s0.peakPhase.empty() ? 0 : s0.peakPhase[0];
  in.seedTimes.assign(s0.orbit.x.data(), s0.orbit.x.data() + s0.orbit.x.size());
  in.seedStates = s0.orbit.y;
  BranchRequest request;
  request.param = "T";
  request.stopWhenUnstable = true;
  request.maxPoints = 400;
  request.to = Tmax;
  request.from = Tmin;
  out.up = followBranch(in, request);
  request.to = Tmin;
  request.from = Tmax;
  out.down = followBranch(in, request);
  endOf(out.up, out.Thigh, out.highKind);
  endOf(out.down, out.Tlow, out.lowKind);
  return out;
}

}  // namespace qv
