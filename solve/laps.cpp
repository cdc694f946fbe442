// The seed's shortest span, and a free-running cycle of several laps reduced
// to one.
#include "solve/laps.hpp"

#include "numeric/text/number_syntax.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace qv {

namespace nm = numeric;

namespace {

std::string hours(double t) { return numeric::text::shownNumber(t); }

std::string printed(double t) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%f", t);
  return buf;
}

// The cycle between its mesh times: the cubic Hermite interpolant of the
// states and of f at the mesh times (the collocation's own C1 cubic).
class Orbit {
 public:
  Orbit(const nm::BvpSystem& sys, const nm::BvpSolution& lc)
      : x_(lc.x), y_(lc.y), f_(lc.y.rows(), lc.y.cols()) {
    nm::Vec dy(y_.rows());
    for (Eigen::Index k = 0; k < x_.size(); ++k) {
      sys.f(x_[k], y_.col(k), dy);
      f_.col(k) = dy;
    }
  }
  const nm::Vec& x() const { return x_; }
  const nm::Mat& y() const { return y_; }
  // The state at t, x(0) <= t <= x(end).
  nm::Vec at(double t) const {
    const Eigen::Index last = x_.size() - 1;
    Eigen::Index i = std::upper_bound(x_.data(), x_.data() + x_.size(), t) - x_.data() - 1;
    i = std::clamp<Eigen::Index>(i, 0, last - 1);
    const double h = x_[i + 1] - x_[i], s = (t - x_[i]) / h;
    const double s2 = s * s, s3 = s2 * s;
    return (2 * s3 - 3 * s2 + 1) * y_.col(i) + (s3 - 2 * s2 + s) * h * f_.col(i) +
           (3 * s2 - 2 * s3) * y_.col(i + 1) + (s3 - s2) * h * f_.col(i + 1);
  }

 private:
  const nm::Vec& x_;
  const nm::Mat& y_;
  nm::Mat f_;
};

double relTolOf(const nm::BvpOptions& o) { return o.relTol.value_or(nm::kBvpDefaultRelTol); }

// Five mesh points at least (two laps of two intervals), one column per time.
bool countable(const nm::BvpSolution& lc) { return lc.x.size() >= 5 && lc.y.cols() == lc.x.size(); }

// The largest k >= 2 for which the orbit shifted by T/k lies on itself, or 1.
int lapsOfOrbit(const Orbit& orbit, const nm::BvpOptions& options) {
  const nm::Vec& x = orbit.x();
  const nm::Mat& y = orbit.y();
  const Eigen::Index points = x.size();
  const double relTol = relTolOf(options), absTol = options.absTol.value_or(nm::kBvpDefaultAbsTol);
  const nm::Vec tol = (absTol + relTol * y.cwiseAbs().rowwise().maxCoeff().array()).matrix();
  const auto agrees = [&tol](const nm::Vec& d) {
    return (d.cwiseAbs().array() <= tol.array()).all();
  };
  const double a = x[0], b = x[points - 1], T = b - a;
  // Downwards from the shortest lap: the first that closes is the answer
  // (a cycle of k laps also closes after every divisor of k of them).
  for (Eigen::Index k = (points - 1) / 2; k >= 2; --k) {
    const double lap = T / static_cast<double>(k);
    if (!printsApart(a, a + lap)) continue;
    if (!agrees(orbit.at(a + lap) - y.col(0))) continue;
    // It left its start: some component varies over the lap by more than
    // ten times its tolerance.
    const Eigen::Index inLap = std::lower_bound(x.data(), x.data() + points, a + lap) - x.data();
    const auto first = y.leftCols(std::max<Eigen::Index>(inLap, 1));
    const nm::Vec range = first.rowwise().maxCoeff() - first.rowwise().minCoeff();
    if ((range.array() <= 10 * tol.array()).all()) continue;
    // The whole orbit repeats after the lap.
    bool repeats = true;
    for (Eigen::Index i = 0; repeats && i < points && x[i] + lap <= b; ++i)
      repeats = agrees(orbit.at(x[i] + lap) - y.col(i));
    if (repeats) return static_cast<int>(k);
  }
  return 1;
}

}  // namespace

bool printsApart(double a, double b) {
  // Compared as read back, so that -0.000000 and 0.000000 are alike.
  return std::strtod(printed(a).c_str(), nullptr) != std::strtod(printed(b).c_str(), nullptr);
}

void checkSeedSpan(const std::vector<double>& times) {
  if (times.size() < 2 ||
      !std::all_of(times.begin(), times.end(), [](double t) { return std::isfinite(t); }))
    return;
  const auto [lo, hi] = std::minmax_element(times.begin(), times.end());
  if (printsApart(*lo, *hi)) return;
  throw std::runtime_error("Time.txt: the seed's times span " + hours(*hi - *lo) + " h (" +
                           hours(*lo) + " to " + hours(*hi) + " h) and all print as " +
                           printed(*lo) +
                           "; the limit-cycle search needs a seed whose first and last times "
                           "differ in the sixth decimal.");
}

int lapsOf(const nm::BvpSystem& sys, const nm::BvpSolution& lc, const nm::BvpOptions& options) {
  return countable(lc) ? lapsOfOrbit(Orbit(sys, lc), options) : 1;
}

nm::BvpSolution oneLap(const nm::BvpSystem& sys, const nm::BcFn& bc, const nm::BvpSolution& lc,
                       const nm::BvpOptions& options) {
  if (!countable(lc)) return lc;
  const Orbit orbit(sys, lc);
  const int k = lapsOfOrbit(orbit, options);
  if (k == 1) return lc;
  // The first lap as the guess: its mesh times (none printing alike with
  // its end, which would give the next run two equal times) and its end.
  const Eigen::Index points = lc.x.size();
  const double a = lc.x[0], lap = (lc.x[points - 1] - a) / k, end = a + lap;
  Eigen::Index m = 0;
  while (m < points && lc.x[m] < end && printsApart(lc.x[m], end)) ++m;
  nm::BvpSolution guess;
  guess.x.resize(m + 1);
  guess.y.resize(lc.y.rows(), m + 1);
  guess.x.head(m) = lc.x.head(m);
  guess.y.leftCols(m) = lc.y.leftCols(m);
  guess.x[m] = end;
  guess.y.col(m) = orbit.at(end);
  const std::string what = "the cycle of period " + hours(lc.period) + " h runs " +
                           std::to_string(k) + " laps of " + hours(lap) + " h, and the one lap ";
  nm::LastWarning warn;
  nm::BvpSolution one;
  try {
    one = nm::bvp4c(sys, bc, guess, options, &warn);
  } catch (const nm::BvpError& e) {
    throw nm::BvpError(what + "was not found: " + e.what());
  }
  if (warn.identifiedSinceCleared())
    throw nm::BvpError(what + "did not converge: " + warn.message());
  if (!(std::abs(one.period - lap) <= relTolOf(options) * lap))
    throw nm::BvpError(what + "was found with a period of " + hours(one.period) + " h");
  return one;
}

}  // namespace qv
