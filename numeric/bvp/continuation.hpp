// Continuation of periodic orbits in one parameter: pseudo-arclength
// continuation (Keller 1977) of the collocation problem of bvp4c, with the
// Floquet multipliers at every point and the events along the branch (folds,
// period doublings, tori, branch points, the Hopf end of a free branch), as
// in Doedel's AUTO and Kuznetsov's "Elements of Applied Bifurcation Theory".
//
// Problem: y' = f(t, y, lambda), periodic, on the mesh a = x_0 < ... < x_N = b
// of the start cycle. The unknowns are the nodal values Y, with a free period
// also the scale sigma = period / (b - a) (f autonomous, no switches; the
// phase condition of bvp4c against the last point of the branch), and the
// parameter lambda. f is given in the mesh's time: a problem whose period is
// the parameter (a schedule of period T) scales its own time, f(x, y, T) =
// (T / T0) F(a + (x - a) T / T0, y), so that the switches stay at the same
// mesh points (the same fractions of the period); ContinuationSystem::period
// then names the period. Switches as in BvpSystem (fixed mesh points, f from
// inside each interval).
//
// Method. Start: bvp4c solves the start guess at lambda0 (its own mesh
// refinement). Step k -> k+1: the tangent t_k (unit in the metric below,
// oriented along the previous one, or along `direction` in lambda at the
// start) and the point before, z_k-1 (at arclength h behind, taken onto z_k's
// mesh by its collocation cubic), give the predictor on the parabola through
// z_k-1 and z_k with slope t_k at z_k, z_k + ds t_k + (ds/h)^2 (z_k-1 - z_k
// + h t_k) (error O(ds^3); along the tangent alone at the start and for ds
// beyond 2 h). Newton corrects it on the bordered system [G_z G_lambda;
// w_k^T] (collocation equations, periodic rows, phase row; arclength row
// w_k = W t_k: <z - z_k, t_k>_W = ds), by chord steps on the factorization
// held (the last point's, while the mesh is the same) while they contract
// by 0.3 and at most 6 on one factorization, a fresh Jacobian otherwise;
// when the last step's corrector needed a fresh Jacobian, the next one
// factors at its predictor at once (chords from the last point would
// contract too slowly again, and a Jacobian at the predictor is nearer the
// new point than the last point's: about 4.7 corrector steps instead of
// 6.4 on bench_branch, at the same count of factorizations), up to 4 steps
// in a row, after which chords are tried first again (the branch may have
// become easy).
// G_lambda by a forward difference of the collocation equations. Converged
// when the collocation residuals meet bvp4c's own Newton test and the last
// correction is below RelTol / 10 in the metric. After a converged point the
// mesh is refined as bvp4c refines (residual control, 1 or 2 points per
// interval, the switches kept) and, in the same pass, pairs of intervals
// whose residuals are both below 0.03 RelTol are joined (the residual's norm
// is O(h^3.5): the joined one's is about 11 times the larger, a third of
// RelTol; so the mesh follows the features of the cycle as they move along
// the branch instead of keeping every point they once needed); the point is
// corrected again on the new mesh; a refinement past NMax (or the solver's
// ceiling) ends the branch. An interval is cut into the fewest equal parts
// (at most 4) whose residuals, a 3.5th power of their length, fall below
// RelTol, not into 2 up to 100 RelTol as bvp4c cuts: a feature that has
// moved into it since the last point leaves it a few times RelTol, and
// halving it then would need a second refinement and another
// factorization. The point, on its final mesh, is then factored
// once (or keeps its corrector's factorization when the iterates moved less
// than 1e-3 RelTol since): that one factorization gives its tangent, its
// Floquet multipliers (the monodromy matrix read off the block elimination)
// and the next step's chord matrix. Step control: ds grows by 2 after a
// corrector that needed no fresh Jacobian, by 1.5 after one that needed one
// (never past dsMax); a failed corrector (no convergence in 12 iterations,
// a growing correction, a non-finite value) or a tangent turning by more
// than 37 degrees halves ds; a ds below dsMin ends the branch.
//
// Metric: <z1, z2>_W = (1/n) sum_j integral over the cycle (mean) of
// y1_j y2_j / s_j^2 + sigma1 sigma2 + lambda1 lambda2 / lambdaScale^2, s_j the
// largest |y_j| on the start cycle (floored at AbsTol): ds is a relative step.
//
// Linear algebra: see continuation.cpp (bordering around the block
// elimination, one step of iterative refinement, a residual check with a
// sparse-LU fallback near folds).
//
// Events between two points, each refined by the secant method (regula
// falsi in ds from the earlier point, re-solving each trial) on its test
// function:
//   fold             the tangent's lambda component changes sign;
//   period-doubling  the number of real multipliers below -1 changes
//                    (refined on mu + 1 of the real multiplier nearest -1);
//   torus            the number of complex multipliers outside the unit
//                    circle changes (refined on |mu| - 1 of the pair nearest it);
//   branch-point     the number of real multipliers above 1 changes without a
//                    fold (the trivial multiplier of a free cycle excluded).
// Stability: no nontrivial multiplier outside the unit circle.
// Hopf end (free period): when the cycle's relative amplitude (largest
// range_j / s_j) falls below hopfAmplitude times the largest met on the
// branch, the steady state is solved by Newton near the cycle's mean and the
// parameter where its complex pair of eigenvalues crosses the imaginary axis
// is found by the secant method; the Hopf event gives that lambda and the
// period 2 pi / omega.
//
// Ends (ContinuationResult::end): the bound, the Hopf end, the step below
// dsMin, Newton failed at the start (BvpError from the start solve is let
// through instead), the mesh limit, the step count, and with
// stopWhenUnstable the first point whose stability differs from the start's
// (after the event between them is located).
#pragma once

#include <complex>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "numeric/bvp/bvp4c.hpp"

namespace qv::numeric {

using ParamRhsFn = std::function<void(double t, const Vec& y, double lambda, Vec& dy)>;
using ParamJacFn = std::function<void(double t, const Vec& y, double lambda, Mat& J)>;

struct ContinuationSystem {
  ParamRhsFn f;                  // in the mesh's time
  ParamJacFn jacobian;           // df/dy; empty: finite differences
  std::vector<double> switches;  // mesh times where f may jump (fixed period only)
  bool freePeriod = false;       // the period an unknown (f autonomous)
  // The period at lambda of a fixed-period cycle; empty: the start's span.
  std::function<double(double lambda)> period;
};

struct ContinuationOptions {
  double relTol = 1e-3;
  double absTol = 1e-6;
  std::optional<double> nMax;  // most mesh points; default floor(1000 / n)
  double ds = 0.02;            // first step (relative arclength)
  double dsMin = 1e-6;
  double dsMax = 0.2;
  int maxSteps = 200;          // points after the start
  int direction = 1;           // the sign of lambda's change at the start
  double lambdaMin = -1e300;   // the branch ends on these bounds
  double lambdaMax = 1e300;
  std::optional<double> lambdaScale;  // default max(|lambda0|, 1)
  double hopfAmplitude = 0.05;        // free branch: relative amplitude of the Hopf end
  bool locateEvents = true;
  bool stopWhenUnstable = false;      // end where the stability first differs from the start's
};

enum class BranchEventKind { kFold, kPeriodDoubling, kTorus, kBranchPoint, kHopf, kEnd };
enum class BranchEnd { kBound, kHopf, kStepTooSmall, kNewtonFailed, kMeshLimit, kSteps, kStabilityChange };

// "fold", "period-doubling", "torus", "branch-point", "hopf", "end".
const char* eventName(BranchEventKind kind);
// "bound", "hopf", "step-too-small", "newton-failed", "mesh-limit", "steps",
// "stability-change".
const char* endName(BranchEnd end);

struct ContinuationPoint {
  double lambda = 0;
  double period = 0;
  BvpSolution cycle;  // x in time over one period (x(end) - x(0) = period)
  std::vector<double> meshTimes;  // the cycle's nodes in the system's time (f's t)
  std::vector<char> switchNodes;  // the nodes at a switch (f jumps there)
  std::vector<std::complex<double>> multipliers;  // largest modulus first
  double largestMultiplier = 0;  // modulus of the largest nontrivial one
  int unstable = 0;              // nontrivial multipliers outside the unit circle
  bool stable = false;
  double amplitude = 0;          // largest range_j / s_j over the cycle
  double tangentLambda = 0;      // lambda's component of the unit tangent
  double arclength = 0;          // from the start
  int newtonIterations = 0;
};

struct BranchEvent {
  BranchEventKind kind = BranchEventKind::kEnd;
  double lambda = 0;
  double period = 0;
  int after = 0;        // index of the point before the event
  std::string detail;   // the end's reason, or how the event was found
};

// Where a branch's work went, for benchmarks: counts, and seconds by the
// steady clock (they vary from run to run and decide nothing). The phases:
// the start (its solve by bvp4c excluded), the step (predictor and
// corrector on the mesh held), the mesh (residual tests, refinement and the
// corrections on new meshes), the settle (the tangent, the multipliers and
// the factorization they need) and the events (points solved to locate
// them, all their work).
enum class ContinuationPhase { kStart, kStep, kMesh, kSettle, kEvents };
inline constexpr int kContinuationPhases = 5;

struct ContinuationWork {
  long factorizations[kContinuationPhases] = {};  // Jacobians assembled and factored, by phase
  long newtonSteps[kContinuationPhases] = {};     // corrector steps, by phase
  long evaluations = 0;      // collocation equations evaluated (f at the nodes and midpoints)
  long solves = 0;           // bordered solves (each a block solve, a residual check)
  long refinedSolves = 0;    // of them, with a step of iterative refinement
  long residualTests = 0;    // residual norms of a mesh
  long multiplierSets = 0;   // eigenvalues of a monodromy matrix
  double evaluate = 0;       // seconds in the collocation equations
  double assemble = 0;       // in the Jacobian's blocks and the parameter's column
  double eliminate = 0;      // in the block elimination
  double solve = 0;          // in the bordered solves
  double residuals = 0;      // in the residual norms
  double remesh = 0;         // in refining and coarsening meshes, the tangent taken along
  double multipliers = 0;    // in the monodromy's eigenvalues
  double phase[kContinuationPhases] = {};  // in each phase, everything included
  double total = 0;          // the whole branch, the start's solve included
};

struct ContinuationStats {
  long points = 0;
  long rejected = 0;      // steps halved
  long corrections = 0;   // Newton iterations of the correctors
  long fallbacks = 0;     // bordered solves taken by the sparse LU
  long refinements = 0;   // meshes refined between steps
  long eventTrials = 0;   // points solved to locate events
  BvpStats solver;        // f, df/dy and Jacobian counts of everything
  ContinuationWork work;
};

struct ContinuationResult {
  std::vector<ContinuationPoint> points;
  std::vector<BranchEvent> events;  // in branch order; the last is the end
  BranchEnd end = BranchEnd::kSteps;
  std::string endMessage;
  ContinuationStats stats;
};

// The branch from the start guess at lambda0. Throws BvpError when the start
// cannot be solved, or on bad options.
ContinuationResult continueCycles(const ContinuationSystem& sys, const BvpSolution& start,
                                  double lambda0, const ContinuationOptions& options,
                                  LastWarning* warn = nullptr);

}  // namespace qv::numeric
