// Step limits and the stop time, owned by the driver and consulted by a
// stepper at the start of every step attempt.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace qv::numeric {

// The stop is the end of the span; interior stops (times a step must end at)
// may be added later without touching the steppers.
class StepLimits {
 public:
  StepLimits(double t0, double tf, double hmax);

  double tdir() const { return tdir_; }
  double hmax() const { return hmax_; }
  double stop() const { return stop_; }
  // Smallest allowed |h| at time t: 16 eps(t).
  static double hmin(double t) {
    const double a = std::abs(t);
    // The next double above a finite a >= 0 is the one whose bits are one
    // more (the largest double steps to +Inf): nextafter without its call.
    if (!(a < std::numeric_limits<double>::infinity()))
      return 16 * (std::nextafter(a, std::numeric_limits<double>::infinity()) - a);
    return 16 * (std::bit_cast<double>(std::bit_cast<std::uint64_t>(a) + 1) - a);
  }
  // Clips a proposed |h| to [hmin, hmax] and stretches it to reach the stop
  // when 1.1 |h| covers the rest. Returns the signed step; `last` tells
  // whether it lands on the stop.
  double clip(double t, double absh, bool& last) const {
    absh = std::min(hmax_, std::max(hmin(t), absh));
    const double rest = std::abs(stop_ - t);
    last = 1.1 * absh >= rest;
    const double h = last ? stop_ - t : tdir_ * absh;
    // Only MaxStep can bring a step below 16 eps(t); when it is below the
    // spacing of doubles at t, the step would not move t at all.
    if (t + h == t) failBelowResolution(t);
    return h;
  }
  // Where an attempt of signed length h from t ends, and the length t then
  // moves by: the stop itself for the step that lands on it (`last` from
  // clip), so that the span ends exactly there, else t + h as doubles give it.
  struct Attempt {
    double end = 0;
    double h = 0;
  };
  Attempt attempt(double t, double h, bool last) const {
    const double end = last ? stop_ : t + h;
    return {end, end - t};
  }

 private:
  [[noreturn, gnu::cold]] void failBelowResolution(double t) const;

  double tdir_;
  double hmax_;
  double stop_;
};

}  // namespace qv::numeric
