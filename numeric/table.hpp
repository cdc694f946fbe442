// A matrix of doubles stored row by row, grown one row at a time: the shape
// of the program's recorded tables and schedules.
#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::numeric {

class Table {
 public:
  Table() = default;
  Table(std::size_t rows, std::size_t cols) : rows_(rows), cols_(cols), data_(rows * cols, 0.0) {}

  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  bool empty() const { return rows_ == 0 || cols_ == 0; }

  double operator()(std::size_t r, std::size_t c) const { return data_[r * cols_ + c]; }
  double& operator()(std::size_t r, std::size_t c) { return data_[r * cols_ + c]; }
  std::span<const double> row(std::size_t r) const { return {data_.data() + r * cols_, cols_}; }

  // Writes row r (counting from 0), growing the table by one row when r is
  // the row after the last; a gap is a programming error.
  void setRow(std::size_t r, std::span<const double> values) {
    if (values.size() != cols_)
      throw std::logic_error("row of " + std::to_string(values.size()) + " values written to a table of " +
                             std::to_string(cols_) + " columns");
    if (r > rows_) throw std::logic_error("table row written past the row after the last");
    if (r == rows_) {
      data_.insert(data_.end(), values.begin(), values.end());
      ++rows_;
    } else {
      std::copy(values.begin(), values.end(), data_.begin() + static_cast<std::ptrdiff_t>(r * cols_));
    }
  }
  // Appends a row; the first row of an empty table fixes the column count.
  void appendRow(std::span<const double> values) {
    if (rows_ == 0 && cols_ == 0) cols_ = values.size();
    setRow(rows_, values);
  }
  // Keeps the first n rows when there are more.
  void cut(std::size_t n) {
    if (rows_ > n) {
      rows_ = n;
      data_.resize(n * cols_);
    }
  }

 private:
  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
  std::vector<double> data_;
};

}  // namespace qv::numeric
