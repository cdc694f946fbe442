// A matrix of doubles stored row by row, grown one row at a time: the shape
// of the program's recorded tables and schedules. Rows live in fixed blocks,
// so growing never moves the rows already written.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::numeric {

class Table {
 public:
  Table() = default;
  Table(std::size_t rows, std::size_t cols) : cols_(cols) {
    while (rows_ < rows) {
      ensureBlockFor(rows_);
      auto& block = blocks_.back();
      const std::size_t add = std::min(rows - rows_, kBlockRows - rows_ % kBlockRows);
      block.resize(block.size() + add * cols_, 0.0);
      rows_ += add;
    }
  }

  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  bool empty() const { return rows_ == 0 || cols_ == 0; }

  double operator()(std::size_t r, std::size_t c) const { return at(r)[c]; }
  double& operator()(std::size_t r, std::size_t c) { return at(r)[c]; }
  std::span<const double> row(std::size_t r) const { return {at(r), cols_}; }

  // Writes row r (counting from 0), growing the table by one row when r is
  // the row after the last; a gap is a programming error.
  void setRow(std::size_t r, std::span<const double> values) {
    if (values.size() != cols_)
      throw std::logic_error("row of " + std::to_string(values.size()) + " values written to a table of " +
                             std::to_string(cols_) + " columns");
    if (r > rows_) throw std::logic_error("table row written past the row after the last");
    if (r == rows_) {
      ensureBlockFor(r);
      auto& block = blocks_.back();
      block.insert(block.end(), values.begin(), values.end());
      ++rows_;
    } else {
      std::copy(values.begin(), values.end(), at(r));
    }
  }
  // Appends a row; the first row of an empty table fixes the column count.
  void appendRow(std::span<const double> values) {
    if (rows_ == 0 && cols_ == 0) cols_ = values.size();
    setRow(rows_, values);
  }
  // Keeps the first n rows when there are more.
  void cut(std::size_t n) {
    if (rows_ <= n) return;
    rows_ = n;
    blocks_.resize((n + kBlockRows - 1) / kBlockRows);
    if (!blocks_.empty()) blocks_.back().resize((n - (blocks_.size() - 1) * kBlockRows) * cols_);
  }

 private:
  static constexpr std::size_t kBlockRows = 1024;

  // Starts a new block when row r is the first of one.
  void ensureBlockFor(std::size_t r) {
    if (r % kBlockRows == 0 && r / kBlockRows == blocks_.size()) {
      blocks_.emplace_back();
      blocks_.back().reserve(kBlockRows * cols_);
    }
  }
  const double* at(std::size_t r) const { return blocks_[r / kBlockRows].data() + (r % kBlockRows) * cols_; }
  double* at(std::size_t r) { return blocks_[r / kBlockRows].data() + (r % kBlockRows) * cols_; }

  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
  std::vector<std::vector<double>> blocks_;
};

}  // namespace qv::numeric
