// The light and temperature schedules: step functions of time read from
// LD.txt and Temp.txt, looked up from a persistent position.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "numeric/text/table.hpp"
#include "numeric/text/text_errors.hpp"

namespace qv {

struct LightScheduleFile {
  numeric::Table def;  // column 1 time, further columns light values
  double has = 0;      // light columns: column count - 1 (-1 for a file without numbers)
};

// Reads LD.txt line by line; every line that holds numbers adds a row, and all
// rows must hold the same count. A line's numbers end at the first text that
// is not one; the rest of the line is ignored, with a warning naming the
// first such line (and the count of the others). A time below the one before
// it adds a warning likewise. Deletes the file after reading unless consume
// is false. nullopt when there is no such file (something other than a file
// under the name counts as none, with a warning).
std::optional<LightScheduleFile> ReadLDSchedule(const std::string& path, bool consume = true,
                                                numeric::Warnings* warnings = nullptr);
// A list where consume belongs would convert to true: refused.
std::optional<LightScheduleFile> ReadLDSchedule(const std::string& path, numeric::Warnings* warnings) = delete;

// Reads Temp.txt as pairs (time, temperature) in any layout; the count of
// numbers must be even, the file must hold at least one pair, and any text
// that is not a number is an error. A time below the one before it adds a
// warning. Deletes the file after reading unless consume is false. nullopt
// when there is no such file (something other than a file counts as none,
// with a warning).
std::optional<numeric::Table> ReadTempSchedule(const std::string& path, bool consume = true,
                                               numeric::Warnings* warnings = nullptr);
std::optional<numeric::Table> ReadTempSchedule(const std::string& path, numeric::Warnings* warnings) = delete;

// The row in force at t, searched from the previous call's row: forward while
// the next row's time is not after t, backward while the row's time is after
// t. Times before the first row take the first row, after the last the last.
class StepLookup {
 public:
  std::size_t find(const numeric::Table& def, double t) {
    const std::size_t n = def.rows();
    if (def(idx_, 0) < t) {
      while (idx_ + 1 < n && def(idx_ + 1, 0) <= t) ++idx_;
    } else if (def(idx_, 0) > t) {
      while (idx_ > 0 && def(idx_, 0) > t) --idx_;
    }
    return idx_;
  }
  // The row found last.
  std::size_t position() const { return idx_; }

 private:
  std::size_t idx_ = 0;
};

// The persistent positions of the two look-ups, LD's and TEMP's `idx`, and
// the span of time over which the light, temperature and parameters last set
// stay in force (see setTimeVaryingValues).
struct SchedulePositions {
  StepLookup ldIdx;
  StepLookup tempIdx;
  bool prepared = false;
  bool keepsSpans = false;      // the values may be kept over a span
  double from = 0;               // the span [from, until) of the values last set
  double until = 0;              // (empty until they are first set)
  unsigned long rebuilds = 0;    // how often they were set anew
  unsigned long parameterSets = 0;  // how often P took other values (bit for bit)
};

}  // namespace qv
