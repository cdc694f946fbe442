// bvp4c and bvpset: option checks, the guess, and the loop over meshes that
// runs the pipeline (collocation, Newton, residual estimate, refinement).
#include "numeric/bvp/bvp4c.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "numeric/bvp/bvp4c_internal.hpp"
#include "numeric/bvp/collocation.hpp"
#include "numeric/bvp/mesh.hpp"
#include "numeric/bvp/newton.hpp"

namespace qv::numeric {
namespace {

constexpr int kMaxMeshes = 20;         // meshes one solve may use
constexpr int kMaxNewtonFailures = 6;  // meshes on which Newton may fail
// A mesh of at most this many points, on which Newton from the guess is
// hopeless, is still halved: it may be too coarse for the guess's dynamics.
constexpr std::size_t kCoarseMeshPoints = 500;
// The ceiling bounds the memory a solve may take, whichever factorization it
// uses: the sparse LU's is the block elimination's times the ratio of their
// bytes per mesh point (block elimination over sparse LU, 12 equations; the
// sparse LU's factors fill in, the block elimination's do not).
constexpr double kSparseCeilingShare = 0.44;
constexpr double kNMaxBudget = 1000;  // default NMax = floor(kNMaxBudget / n)
constexpr double kEps = std::numeric_limits<double>::epsilon();

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

double positiveFinite(const std::optional<double>& v, double fallback, const char* name) {
  if (!v) return fallback;
  if (!(*v > 0) || !std::isfinite(*v))
    throw BvpError("bvp4c: option " + std::string(name) +
                   " must be a positive finite number, not " + number(*v) + ".");
  return *v;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// NMax given as a number or as the text of one (blanks around it allowed).
double meshLimit(const std::optional<std::variant<double, std::string>>& v, int n) {
  if (!v) return std::max(1.0, std::floor(kNMaxBudget / n));
  double value = std::numeric_limits<double>::quiet_NaN();
  std::string shown;
  if (const double* d = std::get_if<double>(&*v)) {
    value = *d;
    shown = number(*d);
  } else {
    const std::string& text = std::get<std::string>(*v);
    shown = "\"" + text + "\"";
    std::size_t first = 0, last = text.size();
    while (first < last && isBlank(text[first])) ++first;
    while (last > first && isBlank(text[last - 1])) --last;
    double parsed = 0;
    const char* begin = text.data() + first;
    const char* end = text.data() + last;
    if (begin != end && *begin == '+') ++begin;  // from_chars takes no plus sign
    const auto [ptr, ec] = std::from_chars(begin, end, parsed);
    if (first < last && ec == std::errc() && ptr == end) value = parsed;
  }
  if (!(value >= 1) || !std::isfinite(value) || std::floor(value) != value)
    throw BvpError("bvp4c: option NMax must be a positive whole number of mesh points, not " +
                   shown + ".");
  return value;
}

bvp::Settings resolve(const BvpOptions& o, int n, LastWarning* warn) {
  bvp::Settings s;
  s.relTol = positiveFinite(o.relTol, kBvpDefaultRelTol, "RelTol");
  if (s.relTol < 100 * kEps) {
    s.relTol = 100 * kEps;
    if (warn) warn->set("bvp4c: RelTol was raised to 100 eps = " + number(s.relTol) + ".");
  }
  s.absTol = positiveFinite(o.absTol, kBvpDefaultAbsTol, "AbsTol");
  s.nMax = meshLimit(o.nMax, n);
  s.freePeriod = o.freePeriod;
  return s;
}

void checkGuess(const BvpSolution& guess) {
  const Eigen::Index m = guess.x.size();
  if (m < 2)
    throw BvpError("bvp4c: the guess needs at least two mesh times, it has " + std::to_string(m) +
                   ".");
  if (guess.y.rows() < 1 || guess.y.cols() != m)
    throw BvpError("bvp4c: the guess has " + std::to_string(m) + " mesh times but values of size " +
                   std::to_string(guess.y.rows()) + " x " + std::to_string(guess.y.cols()) +
                   "; it needs one column of values per time.");
  if (!guess.x.allFinite() || !guess.y.allFinite())
    throw BvpError("bvp4c: the guess holds a value that is not finite (NaN or Inf).");
  for (Eigen::Index k = 1; k < m; ++k)
    if (!(guess.x[k] > guess.x[k - 1]))
      throw BvpError("bvp4c: the guess's mesh times must increase strictly; time " +
                     std::to_string(k + 1) + " (" + number(guess.x[k]) + ") does not exceed time " +
                     std::to_string(k) + " (" + number(guess.x[k - 1]) + ").");
}

// Every interval split at its midpoint.
std::vector<double> halvedTimes(const std::vector<double>& x) {
  std::vector<double> out;
  out.reserve(2 * x.size() - 1);
  for (std::size_t k = 0; k + 1 < x.size(); ++k) {
    out.push_back(x[k]);
    out.push_back(x[k] + (x[k + 1] - x[k]) / 2);
  }
  out.push_back(x.back());
  return out;
}

std::vector<char> halvedMarks(const std::vector<char>& marks) {
  std::vector<char> out;
  out.reserve(2 * marks.size() - 1);
  for (std::size_t k = 0; k + 1 < marks.size(); ++k) {
    out.push_back(marks[k]);
    out.push_back(0);
  }
  out.push_back(marks.back());
  return out;
}

BvpSolution solution(const bvp::Mesh& mesh, const bvp::Collocation& c, const BvpStats& stats) {
  BvpSolution out;
  out.x = Eigen::Map<const Vec>(mesh.x.data(), static_cast<Eigen::Index>(mesh.x.size()));
  if (c.scale != 1) {
    // Back from the guess's times to the found period's.
    const double a = mesh.x.front();
    for (Eigen::Index k = 1; k < out.x.size(); ++k) out.x[k] = a + c.scale * (out.x[k] - a);
  }
  out.y = c.Y;
  out.period = out.x[out.x.size() - 1] - out.x[0];
  out.stats = stats;
  return out;
}

// A free-period solution with no oscillation left: every component's range
// over the cycle within ten times its tolerance.
bool collapsed(const bvp::Settings& set, const Mat& Y) {
  for (Eigen::Index j = 0; j < Y.rows(); ++j) {
    const double range = Y.row(j).maxCoeff() - Y.row(j).minCoeff();
    if (range > 10 * (set.absTol + set.relTol * Y.row(j).cwiseAbs().maxCoeff())) return false;
  }
  return true;
}

std::string count(std::size_t v) { return std::to_string(v); }

}  // namespace

BvpOptions bvpset(std::initializer_list<std::pair<std::string, BvpOptionValue>> pairs) {
  BvpOptions o;
  for (const auto& [name, value] : pairs) {
    const double* d = std::get_if<double>(&value);
    if (name == "RelTol" && d) {
      o.relTol = *d;
    } else if (name == "AbsTol" && d) {
      o.absTol = *d;
    } else if (name == "NMax" && d) {
      o.nMax = *d;
    } else if (name == "NMax" && std::holds_alternative<std::string>(value)) {
      o.nMax = std::get<std::string>(value);
    } else if (name == "BCJacobian" && std::holds_alternative<BcJacFn>(value)) {
      o.bcJacobian = std::get<BcJacFn>(value);
    } else if (name == "RelTol" || name == "AbsTol" || name == "NMax" || name == "BCJacobian") {
      throw BvpError("bvpset: option " + name + " was given a value of the wrong kind.");
    } else {
      throw BvpError("bvpset: unknown option \"" + name +
                     "\" (known: RelTol, AbsTol, NMax, BCJacobian).");
    }
  }
  return o;
}

BvpSolution bvp4c(const BvpSystem& f, const BcFn& bc, const BvpSolution& guess,
                  const BvpOptions& options, LastWarning* warn) {
  return bvp::solve(f, bc, guess, options, warn, bvp::LinearSolve::kAutomatic);
}

}  // namespace qv::numeric

namespace qv::numeric::bvp {
namespace {

// The block elimination for a periodic problem: a free period, or boundary
// conditions whose Jacobian at the guess's ends is exactly (I, -I); the
// sparse LU for any other.
LinearSolve automaticLinearSolve(const BvpSystem& f, const BcFn& bc, const BvpSolution& guess,
                                 const BvpOptions& options, const Settings& set, BvpStats& stats) {
  if (set.freePeriod) return LinearSolve::kStructured;
  const int n = static_cast<int>(guess.y.rows());
  const Problem probe(f, bc, options.bcJacobian, set, stats, n);
  Mat dya(n, n), dyb(n, n);
  const Vec ya = guess.y.col(0), yb = guess.y.col(guess.y.cols() - 1);
  probe.bcJacobian(ya, yb, dya, dyb);
  const bool periodic = dya == Mat::Identity(n, n) && dyb == -Mat::Identity(n, n);
  return periodic ? LinearSolve::kStructured : LinearSolve::kSparse;
}

// Set-up: the inputs checked, the options resolved, the factorization
// chosen and the mesh ceiling for it.
Settings setUp(const BvpSystem& f, const BcFn& bc, const BvpSolution& guess,
               const BvpOptions& options, LastWarning* warn, LinearSolve linearSolve,
               double ceiling, BvpStats& stats) {
  if (!f.f) throw BvpError("bvp4c: no right-hand side was given.");
  if (!bc) throw BvpError("bvp4c: no boundary-condition function was given.");
  checkGuess(guess);
  const int n = static_cast<int>(guess.y.rows());
  Settings set = resolve(options, n, warn);
  set.linearSolve = linearSolve;
  set.ceiling = ceiling;
  const double a = guess.x[0], b = guess.x[guess.x.size() - 1];
  if (set.freePeriod)
    for (const double s : f.switches)
      if (s > a && s < b)
        throw BvpError("bvp4c: a free period needs a right-hand side without switches inside "
                       "the guess's span; there is one at t = " + number(s) + ".");
  if (set.linearSolve == LinearSolve::kAutomatic)
    set.linearSolve = automaticLinearSolve(f, bc, guess, options, set, stats);
  if (set.linearSolve == LinearSolve::kSparse) set.ceiling = std::floor(set.ceiling * kSparseCeilingShare);
  return set;
}

// After a Newton iteration that did not converge: throws when no finer mesh
// may be tried. Started from the guess (the first mesh, or a halved one) and
// hopeless: on a mesh fine enough to resolve the guess, a finer one leads
// nowhere either. A coarse mesh may simply miss the dynamics, and halving it
// is cheap, so it is halved as after any other failure.
void checkFinerMeshAllowed(const Settings& set, NewtonEnd end, bool fromGuess, int meshNo,
                           const Mesh& mesh, BvpStats& stats) {
  ++stats.newtonFailures;
  if (end == NewtonEnd::kHopeless && fromGuess && 2 * mesh.x.size() - 1 > kCoarseMeshPoints)
    throw BvpError(
        "bvp4c: unable to solve the collocation equations: Newton's method did not "
        "converge on a mesh of " +
        count(mesh.x.size()) +
        " points started from the guess, and its steps stopped shrinking without having "
        "fallen to a tenth.");
  const double halved = 2.0 * static_cast<double>(mesh.x.size()) - 1;
  const double limit = std::min(set.nMax, set.ceiling);
  if (halved > limit || stats.newtonFailures >= kMaxNewtonFailures || meshNo >= kMaxMeshes)
    throw BvpError(
        "bvp4c: unable to solve the collocation equations: Newton's method did not "
        "converge on a mesh of " +
        count(mesh.x.size()) + " points, and no finer mesh is allowed (" +
        (halved > set.ceiling && set.ceiling < set.nMax
             ? "the solver's ceiling is " + number(set.ceiling)
             : "NMax = " + number(set.nMax)) +
        ").");
}

// Every interval halved and the values taken from the guess again. A coarse
// mesh can hold spurious discrete solutions (under a fast transient); when
// Newton fails after refining one, its values lead nowhere, while the guess
// on the finer mesh may lead to the solution.
void halveFromGuess(const Settings& set, const BvpSolution& guess, const Mesh& firstMesh,
                    const Mat& firstValues, Mesh& mesh, Collocation& c) {
  mesh.x = halvedTimes(mesh.x);
  mesh.leftLimit = halvedMarks(mesh.leftLimit);
  interpolateLinear(firstMesh.x, firstValues, mesh.x, c.Y);
  c.scale = 1;
  if (set.freePeriod) setPhaseCondition(guess.x, guess.y, mesh);
}

// Whether the mesh may take the points `add` asks for; when not, the
// warning that the tolerance was not met.
bool refinementAllowed(const Settings& set, const Mesh& mesh, const std::vector<int>& add,
                       int meshNo, const BvpStats& stats, LastWarning* warn) {
  double points = static_cast<double>(mesh.x.size());
  for (const int k : add) points += k;
  if (points <= set.nMax && points <= set.ceiling && meshNo < kMaxMeshes) return true;
  const bool overNMax = points > set.nMax;
  const bool overCeiling = !overNMax && points > set.ceiling;
  const std::string limit =
      overNMax      ? "without using more than NMax = " + number(set.nMax) + " mesh points"
      : overCeiling ? "without passing the solver's ceiling of " + number(set.ceiling) +
                          " mesh points"
                    : "within " + std::to_string(kMaxMeshes) + " meshes";
  if (warn)
    warn->set("bvp4c: unable to meet the tolerance " + limit +
                  "; the solution on the last mesh of " + count(mesh.x.size()) +
                  " points is returned, with a largest residual of " +
                  number(stats.maxResidual) + " against RelTol " + number(set.relTol) + ".",
              overCeiling ? kBvpWarnMeshCeiling : kBvpWarnNMax);
  return false;
}

// The solution on the last mesh, unless a free period collapsed.
BvpSolution finish(const Settings& set, const Mesh& mesh, const Collocation& c,
                   const BvpStats& stats) {
  if (set.freePeriod && collapsed(set, c.Y))
    throw BvpError(
        "bvp4c: the free-period solution collapsed to a steady state (no oscillation is "
        "left, so it has no period).");
  return solution(mesh, c, stats);
}

}  // namespace

// Set-up, the first mesh, then per mesh: Newton; after a failure the mesh
// halved from the guess; after a success the residual test, which ends the
// solve or refines the mesh.
BvpSolution solve(const BvpSystem& f, const BcFn& bc, const BvpSolution& guess,
                  const BvpOptions& options, LastWarning* warn, LinearSolve linearSolve,
                  double ceiling) {
  BvpStats stats;
  const Settings set = setUp(f, bc, guess, options, warn, linearSolve, ceiling, stats);
  const Problem problem(f, bc, options.bcJacobian, set, stats, static_cast<int>(guess.y.rows()));

  Mesh mesh;
  Collocation c;
  initialMesh(guess.x, guess.y, set.freePeriod ? std::vector<double>() : f.switches, mesh, c.Y,
              set.ceiling);
  if (set.freePeriod) setPhaseCondition(guess.x, guess.y, mesh);
  const Mesh firstMesh = mesh;
  const Mat firstValues = c.Y;
  bool fromGuess = true;  // the mesh's values are the guess's
  NewtonWorkspace work;
  for (int meshNo = 1;; ++meshNo) {
    ++stats.meshes;
    const NewtonEnd end = solveNewton(problem, mesh, c, work);
    if (end != NewtonEnd::kConverged) {
      checkFinerMeshAllowed(set, end, fromGuess, meshNo, mesh, stats);
      halveFromGuess(set, guess, firstMesh, firstValues, mesh, c);
      fromGuess = true;
      continue;
    }
    const Vec res = residualNorms(problem, mesh, c);
    stats.maxResidual = res.maxCoeff();
    if (stats.maxResidual <= set.relTol) return finish(set, mesh, c, stats);
    const std::vector<int> add = pointsToAdd(res, set.relTol);
    if (!refinementAllowed(set, mesh, add, meshNo, stats, warn)) return finish(set, mesh, c, stats);
    refineMesh(mesh, c, add, mesh, c);
    fromGuess = false;
    if (set.freePeriod) setPhaseCondition(guess.x, guess.y, mesh);
  }
}

}  // namespace qv::numeric::bvp
