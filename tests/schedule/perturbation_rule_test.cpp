// When a parameter perturbation is in force, at the edges of its window:
// equal, infinite, signed-zero and NaN times; and that the switch times,
// which the kept parameters, the kept spans of the time-varying inputs and
// the limit-cycle mesh are built on, are exactly the times where that
// activity changes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "schedule/perturbations.hpp"

namespace qv {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

double below(double t) { return std::nextafter(t, -kInf); }

struct WindowCase {
  double on, off;
  std::vector<double> active;    // times at which the record acts
  std::vector<double> inactive;  // and at which it does not
  std::vector<double> switches;  // its switch times
};

std::string name(const WindowCase& c) {
  return "on " + std::to_string(c.on) + " off " + std::to_string(c.off);
}

const std::vector<WindowCase>& windowCases() {
  static const std::vector<WindowCase> cases = {
      // on < off: from on, included, to off, excluded.
      {10, 20, {10, 15, below(20)}, {below(10), 20, kInf, -kInf, kNaN}, {10, 20}},
      // on > off: from on for ever, an infinite time too.
      {30, 0, {30, 1e300, kInf}, {below(30), 0, -kInf, kNaN}, {30}},
      {20, -kInf, {20, kInf}, {below(20), -kInf}, {20}},
      {kInf, 0, {kInf}, {1e308, 0, -kInf, kNaN}, {kInf}},
      // Infinite ends of a window on < off.
      {-kInf, 12, {-kInf, -1e300, below(12)}, {12, kInf, kNaN}, {-kInf, 12}},
      {6, kInf, {6, 1e300}, {below(6), kInf, kNaN}, {6, kInf}},
      // Never: equal times, signed zeros that compare equal, NaN.
      {15, 15, {}, {below(15), 15, 16, kInf, -kInf}, {}},
      {-0.0, 0.0, {}, {-0.0, 0.0, 1, -1}, {}},
      {0.0, -0.0, {}, {-0.0, 0.0, 1, -1}, {}},
      {kInf, kInf, {}, {kInf, 0}, {}},
      {-kInf, -kInf, {}, {-kInf, 0}, {}},
      {kNaN, 5, {}, {-kInf, 0, 5, 10, kInf}, {}},
      {5, kNaN, {}, {-kInf, 0, 5, 10, kInf}, {}},
      {kNaN, kNaN, {}, {-kInf, 0, kInf}, {}},
  };
  return cases;
}

TEST(PerturbationRule, ActiveAtTheEdgesOfItsWindow) {
  for (const WindowCase& c : windowCases()) {
    const ParamPerturbation r{1, c.on, c.off, 2, 'f'};
    for (double t : c.active) EXPECT_TRUE(isActive(r, t)) << name(c) << " t = " << t;
    for (double t : c.inactive) EXPECT_FALSE(isActive(r, t)) << name(c) << " t = " << t;
    const std::vector<double> got = perturbationSwitchTimes({r});
    EXPECT_EQ(got, c.switches) << name(c);
  }
}

// The promise the users of the switch times rely on: before the first no
// record acts, and from each to the next the records acting are those acting
// at it. Checked at every switch time, next to it on either side, at the
// infinities and far out, for all the windows above at once.
TEST(PerturbationRule, ActivityChangesOnlyAtTheSwitchTimes) {
  std::vector<ParamPerturbation> pets;
  for (const WindowCase& c : windowCases()) pets.push_back({1, c.on, c.off, 2, 'f'});
  const std::vector<double> switches = perturbationSwitchTimes(pets);
  ASSERT_FALSE(switches.empty());
  for (std::size_t k = 1; k < switches.size(); ++k) ASSERT_LT(switches[k - 1], switches[k]);
  std::vector<double> probes = {-kInf, -1e300, 0, -0.0, 1e300, kInf};
  for (double s : switches)
    for (double t : {below(s), s, std::nextafter(s, kInf)}) probes.push_back(t);
  for (double t : probes) {
    if (std::isnan(t)) continue;
    // The switch time whose span holds t: the last one not after t.
    std::size_t k = 0;
    while (k < switches.size() && switches[k] <= t) ++k;
    for (const ParamPerturbation& r : pets) {
      const bool expected = k > 0 && isActive(r, switches[k - 1]);
      EXPECT_EQ(isActive(r, t), expected) << "on " << r.on << " off " << r.off << " t = " << t;
    }
  }
}

}  // namespace
}  // namespace qv
