// Adaptive-increment finite-difference Jacobian (Salane 1986; Shampine &
// Reichelt 1997); the rules are listed in numjac.hpp.
#include "numeric/core/numjac.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace qv::numeric {
namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
const double kFacStart = std::sqrt(kEps);
// Relative size of the largest difference in a column, compared with the
// larger of |f0| and |f| in that row.
const double kDiffReject = std::pow(kEps, 0.875);  // retry with a larger increment
const double kDiffSmall = std::pow(kEps, 0.75);    // grow fac for the next call
// About 1.2e-4, against about 1.8e-12 for kDiffSmall; a relative difference between the two leaves
// the factor as it is.
const double kDiffBig = std::pow(kEps, 0.25);      // shrink fac for the next call
constexpr double kFacChange = 10.0;
const double kCentralRel = std::cbrt(kEps);  // relative increment of central differences

// Builds a one-line message from its parts.
template <typename... Parts>
std::string message(const Parts&... parts) {
  std::ostringstream out;
  // Seventeen significant digits identify a double uniquely, so the threshold and state in an
  // error message can be reproduced exactly.
  out.precision(17);
  (out << ... << parts);
  return out.str();
}

// Row of the largest |a_i - b_i|, without forming a - b; a NaN difference
// never wins over a number.
Eigen::Index argMaxAbsDiff(const Vec& a, const Vec& b) {
  // Row 0 is read unconditionally, which relies on the constructors refusing n < 1.
  Eigen::Index best = 0;
  double bestAbs = std::abs(a[0] - b[0]);
  for (Eigen::Index i = 1; i < a.size(); ++i) {
    const double d = std::abs(a[i] - b[i]);
    // The isnan test lets a later row displace a NaN leader; the strict comparison keeps the first
    // of equal differences.
    if (d > bestAbs || std::isnan(bestAbs)) {
      bestAbs = d;
      best = i;
    }
  }
  return best;
}

}  // namespace

NumJac::NumJac(Eigen::Index n) : n_(n) {
  if (n < 1) throw std::invalid_argument(message("NumJac: size must be at least 1, got ", n));
  fac_ = Vec::Constant(n, kFacStart);
  yp_ = Vec::Zero(n);
  fp_ = Vec::Zero(n);
  fRetry_ = Vec::Zero(n);
}

void NumJac::reset() { fac_.setConstant(kFacStart); }

// Each column perturbs one component of yp_, judges the difference by its largest row, retries at
// most once, and then stores the factor for the next call. Results therefore depend on earlier
// calls until reset().
void NumJac::compute(const CountedRhs& f, double t, const Vec& y, const Vec& f0, double thresh,
                     Mat& J) {
  if (y.size() != n_ || f0.size() != n_) {
    throw std::invalid_argument(message("NumJac: state has ", y.size(), " and f0 has ", f0.size(),
                                        " components, expected ", n_));
  }
  // Written as a negation so that a NaN threshold is rejected too.
  if (!(thresh > 0) || !std::isfinite(thresh)) {
    throw std::invalid_argument(
        message("NumJac: threshold must be positive and finite, got ", thresh));
  }
  if (J.rows() != n_ || J.cols() != n_) J.resize(n_, n_);

  yp_ = y;
  for (Eigen::Index j = 0; j < n_; ++j) {
    const double yj = y[j];
    // For y_j = 2, f0_j = -3 and a small thresh, yscale is -2 and the first step is about -3e-8.
    const double yscale = (f0[j] >= 0 ? 1.0 : -1.0) * std::max(std::abs(yj), thresh);
    double fac = fac_[j];
    double delta = (yj + fac * yscale) - yj;
    // A zero step comes from underflow: with y_j = 0 and thresh = 1e-320, 1.5e-8 * thresh rounds
    // to zero, and five tenfold raises reach 1.5e-3, where the product is representable.
    while (delta == 0 && fac < kFacMax) {
      fac = std::min(fac * kFacChange, kFacMax);
      delta = (yj + fac * yscale) - yj;
    }
    if (delta == 0) {
      throw std::invalid_argument(message("NumJac: threshold ", thresh,
                                          " gives a zero increment for component ", j + 1,
                                          " at y = ", yj));
    }

    yp_[j] = yj + delta;
    f(t, yp_, fp_);
    const Eigen::Index imax = argMaxAbsDiff(fp_, f0);
    double maxDiff = std::abs(fp_[imax] - f0[imax]);
    double scale = std::max(std::abs(f0[imax]), std::abs(fp_[imax]));

    // A column that f does not depend on has maxDiff = 0 and is retried if its scale is positive.
    // That retry is not kept, but the factor still grows after each call, so from the start value
    // it reaches kFacMax in seven calls and the extra evaluations end. If the scale is zero as
    // well, the strict test fails and nothing is retried.
    if (maxDiff < kDiffReject * scale && fac < kFacMax) {
      const double facNew = std::min(fac * kFacChange, kFacMax);
      const double deltaNew = (yj + facNew * yscale) - yj;
      yp_[j] = yj + deltaNew;
      f(t, yp_, fRetry_);
      const Eigen::Index iNew = argMaxAbsDiff(fRetry_, f0);
      const double scaleNew = std::max(std::abs(f0[iNew]), std::abs(fRetry_[iNew]));
      const double maxDiffNew = std::abs(fRetry_[iNew] - f0[iNew]);
      // Keep the retry when its difference is larger relative to its scale
      // (cross-multiplied so that a zero scale does not divide).
      if (maxDiff * scaleNew < maxDiffNew * scale) {
        // The factor, step, function values and measures move together: the quotient needs fp_ and
        // delta from the same step, and the tuning below must judge the difference that was kept.
        // An infinite retry fails the test above, so it is not taken.
        fac = facNew;
        delta = deltaNew;
        fp_.swap(fRetry_);
        maxDiff = maxDiffNew;
        scale = scaleNew;
      }
    }
    // Restored before the next column, so that each difference varies a single component.
    yp_[j] = yj;
    J.col(j) = (fp_ - f0) / delta;

    // This adds to a kept retry: a factor already raised tenfold grows again if its difference is
    // still small, a hundredfold in one call.
    if (maxDiff < kDiffSmall * scale) {
      fac *= kFacChange;
    } else if (maxDiff > kDiffBig * scale) {
      fac /= kFacChange;
    }
    // The limits apply to the stored factor only after tuning; for example, 0.015 grown to 0.15 is
    // stored as 0.1.
    fac_[j] = std::clamp(fac, kFacMin, kFacMax);
  }
}

CentralNumJac::CentralNumJac(Eigen::Index n) : n_(n) {
  if (n < 1) throw std::invalid_argument(message("CentralNumJac: size must be at least 1, got ", n));
  yp_ = Vec::Zero(n);
  fp_ = Vec::Zero(n);
  fm_ = Vec::Zero(n);
}

// Nothing but work vectors is kept between calls, so unlike NumJac the result does not depend on
// earlier ones.
void CentralNumJac::compute(const CountedRhs& f, double t, const Vec& y, const Vec& f0, double thresh,
                            Mat& J) {
  if (y.size() != n_ || f0.size() != n_) {
    throw std::invalid_argument(message("CentralNumJac: state has ", y.size(), " and f0 has ",
                                        f0.size(), " components, expected ", n_));
  }
  if (!(thresh > 0) || !std::isfinite(thresh)) {
    throw std::invalid_argument(
        message("CentralNumJac: threshold must be positive and finite, got ", thresh));
  }
  if (J.rows() != n_ || J.cols() != n_) J.resize(n_, n_);
  yp_ = y;
  for (Eigen::Index j = 0; j < n_; ++j) {
    const double yj = y[j];
    // For y_j = 2 above the threshold, each side moves by about 1.2e-5.
    const double d = kCentralRel * std::max(std::abs(yj), thresh);
    // The two sides can round differently, so each real step is kept and their sum is the true
    // distance between the two evaluation points.
    const double up = (yj + d) - yj;
    const double down = yj - (yj - d);
    // There is no adaptive factor to raise here, so a step lost to underflow ends the call at
    // once.
    if (up == 0 || down == 0) {
      throw std::invalid_argument(message("CentralNumJac: threshold ", thresh,
                                          " gives a zero increment for component ", j + 1,
                                          " at y = ", yj));
    }
    yp_[j] = yj + up;
    f(t, yp_, fp_);
    yp_[j] = yj - down;
    f(t, yp_, fm_);
    yp_[j] = yj;
    // If neither side is finite, the last branch runs and the column holds non-finite entries; no
    // exception is raised.
    const bool plus = fp_.allFinite(), minus = fm_.allFinite();
    if (plus && minus)
      J.col(j) = (fp_ - fm_) / (up + down);
    else if (plus)
      J.col(j) = (fp_ - f0) / up;
    else
      J.col(j) = (f0 - fm_) / down;
  }
}

}  // namespace qv::numeric
