// Readers of the limit-cycle seed: Time.txt and Data.txt as an earlier run
// wrote them. They leave both files in place: the run never deletes the
// seed, it renames its result files over it once they are complete.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "numeric/text/table.hpp"

namespace qv {

// Every number of Time.txt, in file order. Text that is not a number is an
// error naming the file and the line.
std::vector<double> ReadSeedTimes(const std::string& path);

// Data.txt as rows of n numbers (groups of n in file order, whatever the
// layout). Text that is not a number, or a last group of fewer than n
// numbers, is an error naming the file.
numeric::Table ReadSeedRows(const std::string& path, std::size_t n);

// The numbers of a Data.txt at path as those rows, with ReadSeedRows's error.
numeric::Table SeedRowsOf(const std::string& path, const std::vector<double>& numbers, std::size_t n);

}  // namespace qv
