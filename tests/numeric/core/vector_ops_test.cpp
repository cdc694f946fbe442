// The product of two square blocks (multiply, vector_ops.hpp): at every size
// exactly the plain loop of its comment, each entry summed over k in
// increasing order from the first product (its lanes and blocks of rows
// change the speed, never a bit).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "numeric/core/vector_ops.hpp"

namespace qv::numeric {
namespace {

TEST(BlockProduct, EveryEntryIsThePlainLoopsToTheBit) {
  for (const Eigen::Index n : {1, 2, 3, 5, 7, 8, 9, 10, 12, 13, 16, 17, 25}) {
    Mat L(n, n), R(n, n), M(n, n), expected(n, n);
    for (Eigen::Index i = 0; i < n; ++i)
      for (Eigen::Index j = 0; j < n; ++j) {
        L(i, j) = std::sin(1.0 + static_cast<double>(i + 7 * j)) * std::pow(10.0, static_cast<double>((i + j) % 5));
        R(i, j) = std::cos(2.0 + static_cast<double>(3 * i + j)) / (1.0 + static_cast<double>(i));
      }
    for (Eigen::Index j = 0; j < n; ++j)
      for (Eigen::Index i = 0; i < n; ++i) {
        double sum = L(i, 0) * R(0, j);
        for (Eigen::Index k = 1; k < n; ++k) sum += L(i, k) * R(k, j);
        expected(i, j) = sum;
      }
    multiply(n, L.data(), R.data(), M.data());
    EXPECT_EQ(std::memcmp(M.data(), expected.data(), sizeof(double) * static_cast<std::size_t>(n * n)), 0)
        << "n " << n << ", largest difference " << (M - expected).cwiseAbs().maxCoeff();
  }
}

}  // namespace
}  // namespace qv::numeric
