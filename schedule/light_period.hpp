// The period over which a light schedule repeats, and the warning for a
// limit-cycle seed whose span comes close to a whole number of periods
// without being one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "numeric/text/table.hpp"

namespace qv {

// The span T over which the first light value of LD_DEF repeats: the time
// from its first switch to a later switch between the same two values, or
// else from the first entry to a return to that entry's value, the first such
// time for which the light in force at every entry's time plus or minus T
// (within the table's times) equals that entry's. nullopt without a light
// schedule, when the light never changes, with times that are not finite and
// ascending, or when none of the first few candidates repeats.
std::optional<double> lightSchedulePeriod(double HAS_LD, const numeric::Table& LD_DEF);

// For a search that takes the seed's span as the period: a warning when the
// span of times (first to last) is within 1 % of a whole number of periods
// but differs from it by more than the sixth decimal that Time.txt is
// written with; nullopt otherwise. timeFile names the seed's times.
std::optional<std::string> seedSpanWarning(const std::string& timeFile, const std::vector<double>& times,
                                           double period);

}  // namespace qv
