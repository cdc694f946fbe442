// The period of a light schedule and the seed-span warning.
#include "schedule/light_period.hpp"

#include "numeric/text/number_syntax.hpp"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// Candidate periods tried from each anchor; a periodic schedule repeats at the
// first, so this only bounds the work on one that does not repeat.
constexpr int kMaxPeriodCandidates = 8;
// A seed's span within this of a whole number of periods counts as exact:
// Time.txt is written with six decimals.
constexpr double kSpanResolution = 1e-6;
// A span further than this share of the periods from them is no near miss
// but a different span on purpose.
constexpr double kNearShare = 0.01;

std::string hours(double t) { return numeric::text::shownNumber(t); }

}  // namespace

std::optional<double> lightSchedulePeriod(double HAS_LD, const numeric::Table& LD_DEF) {
  const std::size_t n = LD_DEF.rows();
  if (!(HAS_LD > 0) || n < 2) return std::nullopt;
  std::vector<double> times(n), light(n);
  for (std::size_t k = 0; k < n; ++k) {
    times[k] = LD_DEF(k, 0);
    light[k] = LD_DEF(k, 1);
    if (!std::isfinite(times[k]) || (k > 0 && times[k] < times[k - 1])) return std::nullopt;
  }
  // The light in force at t, with t moved up by a rounding's worth so that a
  // shifted entry time that lands a hair before an entry still takes it.
  const auto lightAt = [&](double t) {
    t += 1e-9 * std::max(1.0, std::abs(t));
    const auto it = std::upper_bound(times.begin(), times.end(), t);
    return light[it == times.begin() ? 0 : static_cast<std::size_t>(it - times.begin()) - 1];
  };
  const auto repeatsOver = [&](double T) {
    for (std::size_t k = 0; k < n; ++k) {
      if (times[k] + T <= times[n - 1] && lightAt(times[k] + T) != light[k]) return false;
      if (times[k] - T >= times[0] && lightAt(times[k] - T) != light[k]) return false;
    }
    return true;
  };
  // Candidates: the time from the first switch to a later switch between the
  // same two values, then from the first entry to a return to its value.
  int tried = 0;
  const auto tryFrom = [&](std::size_t a, auto sameKind) -> std::optional<double> {
    for (std::size_t j = a + 1; j < n && tried < kMaxPeriodCandidates; ++j) {
      if (!sameKind(j)) continue;
      const double T = times[j] - times[a];
      if (!(T > 0)) continue;
      ++tried;
      if (repeatsOver(T)) return T;
    }
    return std::nullopt;
  };
  std::size_t s = 1;
  while (s < n && light[s] == light[s - 1]) ++s;
  if (s == n) return std::nullopt;  // the light never changes
  if (auto T = tryFrom(s, [&](std::size_t j) { return light[j] == light[s] && light[j - 1] == light[s - 1]; }))
    return T;
  tried = 0;
  return tryFrom(0, [&](std::size_t j) { return light[j] == light[0] && light[j - 1] != light[0]; });
}

std::optional<std::string> seedSpanWarning(const std::string& timeFile, const std::vector<double>& times,
                                           double period) {
  if (times.size() < 2 || !(period > 0)) return std::nullopt;
  const double a = times.front(), b = times.back(), span = b - a;
  if (!std::isfinite(span) || !(span > 0)) return std::nullopt;
  const double periods = std::max(1.0, std::round(span / period));
  const double whole = periods * period;
  const double miss = std::abs(span - whole);
  if (miss <= kSpanResolution || miss > kNearShare * whole) return std::nullopt;
  const std::string wholeText =
      hours(whole) + " h" + (periods > 1 ? " (" + hours(periods) + " periods)" : std::string());
  return timeFile + ": the seed spans " + hours(span) + " h (" + hours(a) + " to " + hours(b) +
         " h) where the light schedule repeats every " + hours(period) +
         " h; without period=free the seed's span is the period, so a cycle found has period " +
         hours(span) + " h: a seed spanning exactly " + wholeText + " finds the entrained cycle";
}

}  // namespace qv
