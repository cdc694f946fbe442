// The boundary-value solver: three-stage Lobatto IIIa collocation with
// residual control, after Kierzenka & Shampine (2001), "A BVP solver based on
// residual control and the MATLAB PSE", ACM TOMS 27(3); periodic orbits with
// a free period and their Floquet multipliers.
//
// Problem: y' = f(t, y) on [a, b] with n boundary conditions bc(y(a), y(b)) = 0
// (no unknown parameters). a and b are the first and last time of the guess.
// With BvpOptions::freePeriod the problem is periodic (bc must be y(a) -
// y(b)) and its period T is unknown (see "Free period").
//
// Method: the solution S is a piecewise cubic on the mesh a = x_0 < ... < x_N
// = b, the cubic Hermite interpolant of (y_i, f_i, y_i+1, f_i+1) on every
// interval; collocating at the ends and the midpoint is Simpson's rule
// (order 4). The n(N+1) nodal values solve the collocation equations and the
// boundary conditions together by a damped Newton iteration. On every
// interval the residual r = S' - f(t, S), each component divided by
// max(|f_j|, AbsTol/RelTol), is measured in the L2 norm over the interval by
// 5-point Lobatto quadrature; where it exceeds RelTol the interval gets one
// point (two when it exceeds 100 RelTol) and the problem is solved again on
// the new mesh, until every residual is within RelTol.
//
// The Newton matrix is almost block diagonal: the blocks [A_i B_i] of the
// collocation equations along the mesh and the boundary rows [Ba ... Bb].
//   - Periodic problems (a free period, or boundary conditions whose
//     Jacobian at the guess's ends is exactly (I, -I), as the limit-cycle
//     search gives) use block elimination along the mesh: Gaussian
//     elimination with row pivoting over the 2n rows that hold each interior
//     node's unknowns, which is partial pivoting of the whole matrix in the
//     order y_1 .. y_N-1, y_0, (T), y_N, ending in a dense system of 2n (+1)
//     unknowns. Work O(N n^3), storage n (3n + e) + n numbers per mesh
//     interval (e = n, or n + 1 with a free period), and no other fill;
//     the method and its stability are in block_lu.cpp.
//   - Other boundary conditions use a general sparse LU in the natural
//     column order (partial pivoting by rows; its factors' fill takes more
//     than twice the storage per mesh point),
//     since partial pivoting restricted to the mesh order is not safe for
//     separated conditions with strongly growing and decaying modes.
// Both give the same solution to rounding.
//
// Switch times (BvpSystem::switches): times where f may jump, as a forcing
// schedule switches. A switch s with a < s < b is a mesh point from the
// first mesh on and no interval crosses it; f (and its Jacobian) at an
// interval's end is taken from inside that interval, so the interval that
// ends at a switch s (b included) sees f at the largest double below s, the
// left limit of a right-continuous f. The solution is then C1 within each
// piece and continuous at a switch, and each piece converges at order 4.
//
// Free period (BvpOptions::freePeriod): the time is scaled, t - a = sigma
// (x - a) with the mesh x on the guess's times and sigma = T / (b - a) one
// more unknown, started at 1 (T at the guess's span); f is evaluated at the
// guess's times x, so it must not depend on t (no switch may lie inside
// (a, b): BvpError). One more equation fixes the phase, the integral phase
// condition against the guess g: integral over [a, b] of <y(x) - g(x),
// g'(x)> dx = 0, with g taken linearly onto the mesh and g' from differences
// of the guess (the parabola through each guess time and its neighbours);
// the trapezoidal rule on the mesh. It keeps the cycle at the guess's phase
// (it minimises the distance to the guess over time shifts). The Newton
// matrix gains one column (dPhi/dsigma) and one row, carried along in the
// block elimination. The returned x runs from a over the found period
// (x(end) - x(0) = BvpSolution::period); residuals are measured in t. A
// solution whose every component varies by less than 10 (AbsTol + RelTol
// max |y_j|) over the cycle has collapsed to a steady state, where the
// period is undefined: BvpError. A constant guess gives no phase: BvpError.
//
// Floquet multipliers (floquetMultipliers): the eigenvalues of the monodromy
// matrix, the product over the cycle's mesh of the collocation's transfer
// matrices -B_i^-1 A_i, with df/dy along the cycle's cubic interpolant (see
// floquet.cpp); largest modulus first (a conjugate pair: positive imaginary
// part first). Their error is the collocation's, O(h^4) on the cycle's mesh
// (bench_bvp compares them with tight shooting); for a free-period cycle one
// multiplier is 1 up to the cycle's accuracy.
//
// Options (bvpset):
//   "RelTol"      relative residual tolerance, default 1e-3; positive and
//                 finite; values below 100 eps are raised to 100 eps with a
//                 warning that has no identifier.
//   "AbsTol"      absolute tolerance, default 1e-6; positive and finite.
//   "NMax"        the most mesh points refinement may reach, default
//                 floor(1000/n); a positive whole number, given as a number
//                 or as its text (blanks around it allowed). It bounds
//                 refinement and the halving after a failed Newton iteration
//                 only: the first mesh, the guess's own times and the switch
//                 points, is always used, even when it has more than NMax
//                 points. A refinement to exactly NMax points is made; one
//                 to NMax + 1 is not.
//   "BCJacobian"  dBC/dya and dBC/dyb; without it forward differences.
// The Jacobian of f comes from BvpSystem::jacobian, or from adaptive finite
// differences (NumJac) when none is given.
//
// Mesh ceiling (kBvpMaxMeshPoints; for the sparse LU lower by the ratio of
// the two factorizations' memory per mesh point): whatever
// NMax says, no mesh has more points, so that no solve of 12 equations
// needs more than about 650 MB (1 GB with the transients of a refinement).
// A first mesh over it (the guess's times and the switch points) throws
// BvpMeshTooLarge before its values are allocated, naming the count and the
// ceiling; a refinement that would pass it ends as one that would pass NMax,
// with the warning kBvpWarnMeshCeiling; a halving over it is the Newton
// error below. An allocation that fails anyway raises std::bad_alloc, which
// the solver lets through.
//
// Newton (damped, affine-invariant step test): at most 20 iterations and 10
// Jacobians per mesh, at most 4 halvings of a step; the Jacobian is kept
// after a full step while the simplified steps contract fast. The iteration
// stalls when the Newton step from a fresh Jacobian has not fallen below 0.9
// times its smallest so far for 3 Jacobians in a row, and ends there. A mesh
// on which Newton does not converge is halved everywhere and solved again
// from the guess (interpolated linearly): a coarse mesh refined from a
// spurious discrete solution can lead nowhere while the guess on the finer
// mesh leads to the solution. But a mesh whose values are the guess's (the
// first, or a halved one) on which Newton stalled without its step ever
// falling to a tenth of the first is hopeless: halving would repeat the
// failure at twice the cost, so the solve ends with the Newton error. At
// most 20 meshes per solve, at most 6 of them with a failed Newton
// iteration. Points are never removed.
//
// Outcomes:
//   - tolerance met: the solution on the final mesh.
//   - the tolerance is not met when refining would pass NMax points (or 20
//     meshes): the current mesh and values are returned and a warning with
//     identifier kBvpWarnNMax is recorded in the caller's LastWarning; its
//     message gives the mesh size and the largest residual against RelTol.
//     Passing the mesh ceiling instead: the same with kBvpWarnMeshCeiling.
//   - BvpMeshTooLarge: a first mesh over the ceiling (not a BvpError).
//   - BvpError: a bad guess (times not strictly increasing, fewer than two,
//     y not n x (number of times), non-finite values), a bad option value
//     (the message names the option), a boundary function or Jacobian of the
//     wrong size, a singular collocation Jacobian, a Newton iteration that
//     cannot converge within NMax points or is hopeless, a non-finite value
//     of f; with a free period also a switch inside the span, a constant
//     guess or a collapse to a steady state.
//
// Work counters in BvpSolution::stats.
#pragma once

#include <Eigen/Dense>
#include <complex>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "numeric/core/last_warning.hpp"
#include "numeric/core/types.hpp"

namespace qv::numeric {

// The right-hand side and its Jacobian, as the initial-value solvers take them.
using BvpRhsFn = RhsFn;
using BvpJacFn = JacFn;
// res = bc(ya, yb), n values; res is sized n by the caller.
using BcFn = std::function<void(const Vec& ya, const Vec& yb, Vec& res)>;
// dBCdya, dBCdyb: n x n each, sized by the caller.
using BcJacFn = std::function<void(const Vec& ya, const Vec& yb, Mat& dBCdya, Mat& dBCdyb)>;

struct BvpSystem {
  BvpRhsFn f;
  BvpJacFn jacobian;             // empty: finite differences
  std::vector<double> switches;  // times where f may jump (any order; outside (a, b] ignored)
};

// Any failure of the solve; the message is one line.
class BvpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A guess larger than the solver's mesh ceiling (kBvpMaxMeshPoints): not a
// failed solve but a problem too large to start; the message names the count
// and the ceiling.
class BvpMeshTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kBvpWarnNMax = "qv:bvp4c:maxMeshPoints";
inline constexpr const char* kBvpWarnMeshCeiling = "qv:bvp4c:meshCeiling";

// The most mesh points any solve uses, whatever NMax says.
inline constexpr std::size_t kBvpMaxMeshPoints = 100000;

// A guess time closer than this fraction of the span to a switch time is
// moved onto the switch in the first mesh (no new point is added there).
inline constexpr double kBvpSwitchSnap = 1e-9;

// The count of points of the first mesh that a solve from a guess with these
// times and switch times would make (the solver's own rule: the times, and
// each switch inside the span that is not within kBvpSwitchSnap of the span
// from a time). Times that are not finite and strictly increasing, or fewer
// than two, are refused by the solver; their count is that of the times.
std::size_t bvpFirstMeshPoints(std::span<const double> times, const std::vector<double>& switches);

// The tolerances of a solve whose options leave RelTol or AbsTol unset.
inline constexpr double kBvpDefaultRelTol = 1e-3;
inline constexpr double kBvpDefaultAbsTol = 1e-6;

struct BvpStats {
  long meshes = 0;            // meshes on which Newton ran
  long newtonIterations = 0;  // Newton steps taken
  long jacobians = 0;         // collocation Jacobians assembled and factored
  long fJacobians = 0;        // df/dy evaluations (analytic or finite-difference)
  long fevals = 0;            // f evaluations (finite differences included)
  long newtonFailures = 0;    // meshes on which Newton did not converge
  double maxResidual = 0;     // largest scaled residual on the final mesh
};

// The guess and the result: x the mesh times (strictly increasing), y one
// column per time (n rows).
struct BvpSolution {
  Vec x;
  Mat y;
  double period = 0;  // x(end) - x(0); the found period when the period is free
  BvpStats stats;
};

using BvpOptionValue = std::variant<double, std::string, BcJacFn>;

struct BvpOptions {
  std::optional<double> relTol;
  std::optional<double> absTol;
  std::optional<std::variant<double, std::string>> nMax;
  BcJacFn bcJacobian;
  // Periodic problem with an unknown period: bc must be y(a) - y(b); the
  // period starts at the guess's span and one phase condition is added.
  bool freePeriod = false;
};

// Builds options from name/value pairs ("RelTol", "AbsTol", "NMax",
// "BCJacobian"). An unknown name or a value of the wrong kind throws
// BvpError; values are checked when a solve starts.
BvpOptions bvpset(std::initializer_list<std::pair<std::string, BvpOptionValue>> pairs);

// Solves the problem from the guess; see above for the outcomes.
BvpSolution bvp4c(const BvpSystem& f, const BcFn& bc, const BvpSolution& guess,
                  const BvpOptions& options, LastWarning* warn = nullptr);

// The Floquet multipliers of a periodic solution of sys (fixed or free
// period): the eigenvalues of the monodromy matrix over cycle.x(0) ..
// cycle.x(end), largest modulus first.
std::vector<std::complex<double>> floquetMultipliers(const BvpSystem& sys,
                                                     const BvpSolution& cycle);

}  // namespace qv::numeric
