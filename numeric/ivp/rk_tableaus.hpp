// Embedded explicit Runge-Kutta pairs with FSAL and a continuous extension,
// held as data: Dormand & Prince (1980) 5(4) with Shampine's (1986) free
// 4th-order interpolant, and Bogacki & Shampine (1989) 3(2) with its cubic
// Hermite interpolant.
#pragma once

#include <array>

namespace qv::numeric {

inline constexpr int kMaxRkStages = 7;
inline constexpr int kMaxRkInterpDegree = 4;

struct RkTableau {
  const char* name;
  int stages;  // the last stage is f(t + h, ynew) (FSAL)
  std::array<double, kMaxRkStages> c;
  std::array<std::array<double, kMaxRkStages>, kMaxRkStages> a;  // a[i][j], j < i
  std::array<double, kMaxRkStages> b;                             // advances the solution
  std::array<double, kMaxRkStages> e;                             // b - bhat
  int interpDegree;
  // y(t + s h) = y + h sum_i K_i sum_k interp[i][k] s^(k+1)
  std::array<std::array<double, kMaxRkInterpDegree>, kMaxRkStages> interp;
  double pow;               // 1 / (order of the error estimate + 1)
  double firstRejectFloor;  // smallest shrink factor on a step's first rejection
  int defaultRefine;
};

// clang-format off
inline constexpr RkTableau kDormandPrince45{
    "ode45", 7,
    {0, 1.0 / 5, 3.0 / 10, 4.0 / 5, 8.0 / 9, 1, 1},
    {{{},
      {1.0 / 5},
      {3.0 / 40, 9.0 / 40},
      {44.0 / 45, -56.0 / 15, 32.0 / 9},
      {19372.0 / 6561, -25360.0 / 2187, 64448.0 / 6561, -212.0 / 729},
      {9017.0 / 3168, -355.0 / 33, 46732.0 / 5247, 49.0 / 176, -5103.0 / 18656},
      {35.0 / 384, 0, 500.0 / 1113, 125.0 / 192, -2187.0 / 6784, 11.0 / 84}}},
    {35.0 / 384, 0, 500.0 / 1113, 125.0 / 192, -2187.0 / 6784, 11.0 / 84, 0},
    {71.0 / 57600, 0, -71.0 / 16695, 71.0 / 1920, -17253.0 / 339200, 22.0 / 525, -1.0 / 40},
    4,
    {{{1, -183.0 / 64, 37.0 / 12, -145.0 / 128},
      {0, 0, 0, 0},
      {0, 1500.0 / 371, -1000.0 / 159, 1000.0 / 371},
      {0, -125.0 / 32, 125.0 / 12, -375.0 / 64},
      {0, 9477.0 / 3392, -729.0 / 106, 25515.0 / 6784},
      {0, -11.0 / 7, 11.0 / 3, -55.0 / 28},
      {0, 3.0 / 2, -4, 5.0 / 2}}},
    1.0 / 5, 0.1, 4};

inline constexpr RkTableau kBogackiShampine23{
    "ode23", 4,
    {0, 1.0 / 2, 3.0 / 4, 1},
    {{{},
      {1.0 / 2},
      {0, 3.0 / 4},
      {2.0 / 9, 1.0 / 3, 4.0 / 9}}},
    {2.0 / 9, 1.0 / 3, 4.0 / 9, 0},
    {-5.0 / 72, 1.0 / 12, 1.0 / 9, -1.0 / 8},
    3,
    {{{1, -4.0 / 3, 5.0 / 9},
      {0, 1, -2.0 / 3},
      {0, 4.0 / 3, -8.0 / 9},
      {0, -1, 1}}},
    1.0 / 3, 0.5, 1};
// clang-format on

}  // namespace qv::numeric
