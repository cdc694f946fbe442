// Pseudo-arclength continuation of periodic orbits (Keller 1977; Doedel's
// AUTO), on the collocation, the block elimination and the mesh refinement of
// bvp4c; the method and its options are in continuation.hpp.
//
// The bordered system. Each corrector step and each tangent solves
//   [ G_z  b ] [dz]   [f]
//   [ r^T  d ] [dl] = [g],
// G_z the collocation Newton matrix (with the period's border and the phase
// row for a free period), b = G_lambda, (r, d) the arclength row. Bordering
// (Keller's block elimination): with G_z factored once by the block
// elimination of block_lu.cpp, v = G_z^-1 b and w = G_z^-1 f, the 1 x 1 Schur
// complement delta = d - r.v, dl = (g - r.w) / delta, dz = w - v dl: two
// solves and a scalar. Why it is stable enough: away from a fold G_z is as
// well conditioned as the search's own system (the cycle's Floquet problem)
// and bordering inherits the elimination's backward stability up to the
// scalar Schur complement, which is the derivative of the arclength
// condition along the solution curve and of order one there. Near a fold G_z
// becomes singular (a multiplier through 1, or the free cycle's phase-
// period block): v and w grow along the null vector and the elimination
// loses accuracy in proportion to cond(G_z), although the bordered matrix
// itself stays regular. So the solves are checked: the residual of the
// bordered system (the product with the recorded blocks) against its size,
// for each bordered matrix (factorization and row) until one of its solves
// passes at once (the later ones, a corrector's chord steps, share the
// accuracy of that factorization and Schur complement and are taken as
// they come); a solve that fails the check gets one step of iterative refinement
// (Govaerts 1991: block elimination plus one refinement step is stable
// unless G_z is singular to working precision) and is checked again; one
// that still fails (or meets a zero pivot, or a non-finite Schur
// complement) is repeated with a general sparse LU of the whole bordered
// matrix (column ordering by COLAMD, partial pivoting), which is regular
// there. Counted in ContinuationStats::fallbacks.
#include "numeric/bvp/continuation.hpp"

#include <Eigen/Eigenvalues>
#include <Eigen/SparseLU>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>

#include "numeric/bvp/block_lu.hpp"
#include "numeric/bvp/bvp4c_internal.hpp"
#include "numeric/bvp/collocation.hpp"
#include "numeric/bvp/mesh.hpp"

namespace qv::numeric {
namespace {

using bvp::Collocation;
using bvp::Mesh;
using bvp::Problem;

constexpr int kMaxCorrector = 12;      // Newton steps per corrector
constexpr double kChordRatio = 0.3;    // chord steps kept while they contract this fast
constexpr int kMaxChord = 6;           // and at most this many on one factorization
constexpr int kRetryChords = 4;        // steps factored at their predictor before chords are tried again
constexpr double kGrowFast = 2;        // ds factor after a corrector on the last point's factorization
constexpr double kGrowSlow = 1.5;      // after one that needed one fresh Jacobian
constexpr double kMinCos = 0.8;        // a tangent turning further is a failed step
constexpr double kNewtonTol = 0.05;    // bvp4c's Newton test (newton.cpp), of RelTol
constexpr double kStepTol = 0.1;       // last correction within kStepTol RelTol
constexpr double kBorderTol = 1e-10;   // accepted relative residual of a bordered solve
constexpr int kMaxRefinements = 5;     // mesh refinements of one point
constexpr int kSecantSteps = 30;       // trials per event
constexpr double kLocateTol = 1e-7;    // an event's bracket, of the step it lies in
constexpr double kTestTol = 1e-9;      // a test function this small is at its zero
constexpr double kCoarsen = 0.03;      // intervals joined in pairs below this residual (of RelTol)
constexpr double kResidualOrder = 3.5; // an interval's residual norm is O(h^3.5)
constexpr int kMostParts = 4;          // an interval is cut into at most this many
constexpr double kReach = 2;           // the cubic predictor's reach, in steps behind
constexpr double kSettled = 1e-3;      // a factorization this near the point (of RelTol) serves it
constexpr double kRealTol = 1e-9;      // |Im mu| below this (times |mu|): a real multiplier
constexpr double kNMaxBudget = 1000;   // bvp4c's default NMax = floor(kNMaxBudget / n)
constexpr double kHopfRetry = 0.3;     // a failed free branch this small tries the Hopf end
constexpr double kEps = std::numeric_limits<double>::epsilon();

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// Adds the seconds of its lifetime to `into` (ContinuationWork).
class Clocked {
 public:
  explicit Clocked(double& into) : into_(into), start_(std::chrono::steady_clock::now()) {}
  ~Clocked() { into_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }
  Clocked(const Clocked&) = delete;
  Clocked& operator=(const Clocked&) = delete;

 private:
  double& into_;
  std::chrono::steady_clock::time_point start_;
};

// The collocation Jacobian as assembleJacobian gives it, kept block by block
// (for the bordered product) while the block elimination factors it. It keeps
// its mesh's times and phase row, so that it outlives the mesh it was built on
// (the next step's corrector starts from it when the mesh is the same).
class Recorder final : public bvp::JacobianSink {
 public:
  explicit Recorder(int n) : n_(n) {}
  void reset(const Mesh& mesh) {
    x_ = mesh.x;
    phase_ = mesh.phase;
    N_ = mesh.intervals();
    p_ = mesh.freePeriod() ? 1 : 0;
    if (lu_)
      lu_->reset(mesh);
    else
      lu_ = std::make_unique<bvp::StructuredLu>(n_, mesh);
    A_.resize(static_cast<std::size_t>(N_));
    B_.resize(static_cast<std::size_t>(N_));
    g_.resize(static_cast<std::size_t>(N_));
    big_ = 1;
  }
  void interval(int i, const Mat& A, const Mat& B, const Vec* g) override {
    const auto k = static_cast<std::size_t>(i);
    A_[k] = A;
    B_[k] = B;
    if (g) g_[k] = *g;
    big_ = std::max({big_, A.cwiseAbs().maxCoeff(), B.cwiseAbs().maxCoeff()});
  }
  void boundary(const Mat& Ba, const Mat& Bb) override {
    Ba_ = Ba;
    Bb_ = Bb;
  }
  // The block elimination of the recorded matrix.
  void factor() {
    for (int i = 0; i < N_; ++i) {
      const auto k = static_cast<std::size_t>(i);
      lu_->interval(i, A_[k], B_[k], p_ ? &g_[k] : nullptr);
    }
    lu_->boundary(Ba_, Bb_);
  }
  bool ok() const { return lu_ && lu_->ok(); }
  // Whether the recorded matrix belongs to a mesh with m's times.
  bool on(const Mesh& m) const { return ok() && x_ == m.x; }
  void solve(const Vec& F, Vec& x) const { lu_->solve(F, x); }
  bool monodromy(Mat& M) const { return lu_->monodromy(M); }
  // out = G_z x.
  void multiply(const Vec& x, Vec& out) const {
    const int n = n_, N = N_;
    out.setZero(n * (N + 1) + p_);
    const double sigma = p_ ? x[n * (N + 1)] : 0;
    for (int i = 0; i < N; ++i) {
      const auto k = static_cast<std::size_t>(i);
      auto o = out.segment(i * n, n);
      o.noalias() = A_[k] * x.segment(i * n, n);
      o.noalias() += B_[k] * x.segment((i + 1) * n, n);
      if (p_) o += sigma * g_[k];
    }
    out.segment(N * n, n).noalias() = Ba_ * x.head(n) + Bb_ * x.segment(N * n, n);
    if (p_) {
      double s = 0;
      for (int k = 0; k <= N; ++k) s += phase_.col(k).dot(x.segment(k * n, n));
      out[n * (N + 1)] = s;
    }
  }
  // Triplets of G_z.
  void triplets(std::vector<Eigen::Triplet<double>>& t) const {
    const int n = n_, N = N_;
    for (int i = 0; i < N; ++i) {
      const auto k = static_cast<std::size_t>(i);
      for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r) {
          t.emplace_back(i * n + r, i * n + c, A_[k](r, c));
          t.emplace_back(i * n + r, (i + 1) * n + c, B_[k](r, c));
        }
      if (p_)
        for (int r = 0; r < n; ++r) t.emplace_back(i * n + r, n * (N + 1), g_[k][r]);
    }
    for (int c = 0; c < n; ++c)
      for (int r = 0; r < n; ++r) {
        t.emplace_back(N * n + r, c, Ba_(r, c));
        t.emplace_back(N * n + r, N * n + c, Bb_(r, c));
      }
    if (p_)
      for (int k = 0; k <= N; ++k)
        for (int j = 0; j < n; ++j) t.emplace_back(n * (N + 1), k * n + j, phase_(j, k));
  }
  double largestEntry() const { return big_; }

 private:
  int n_, N_ = 0, p_ = 0;
  std::vector<double> x_;
  Mat phase_;
  std::unique_ptr<bvp::StructuredLu> lu_;
  std::vector<Mat> A_, B_;
  std::vector<Vec> g_;
  Mat Ba_, Bb_;
  double big_ = 1;
};

// The bordered system [G_z b; r^T d] around the recorded, factored G_z.
class Bordered {
 public:
  explicit Bordered(int n) : rec_(n) {}
  // Records and factors G_z (reset, then assembleJacobian into it); then
  // setColumn completes the factorization.
  Recorder& recorder() {
    valid_ = false;
    return rec_;
  }
  const Recorder& recorded() const { return rec_; }
  // The parameter's column b of the factored G_z.
  void setColumn(const Vec& b) {
    b_ = b;
    haveV_ = false;
    trusted_ = false;
    valid_ = rec_.ok();
  }
  // Whether a complete factorization on a mesh with m's times is held.
  bool factoredOn(const Mesh& m) const { return valid_ && rec_.on(m); }
  // The row (r, d), the same G_z and b.
  void setRow(const Vec& r, double d) {
    r_ = r;
    d_ = d;
    trusted_ = false;
  }
  // Solves for (x, l); false when the bordered matrix is singular.
  bool solve(const Vec& f, double g, Vec& x, double& l, long& fallbacks, long& refined) {
    if (rec_.ok()) {
      if (!haveV_) {
        rec_.solve(b_, v_);
        haveV_ = true;
      }
      if (border(f, g, x, l)) {
        // The residual check, and once more after one step of iterative
        // refinement. Only until one solve of this bordered matrix passes
        // it at once: the accuracy of bordering is that of the factorization
        // and of the Schur complement, which the later right-hand sides
        // share (a corrector's chord steps).
        if (trusted_) return true;
        Vec rf;
        double rg;
        for (int pass = 0; pass < 2; ++pass) {
          residual(f, g, x, l, rf, rg);
          const double size = rec_.largestEntry() * std::max(x.cwiseAbs().maxCoeff(), std::abs(l)) +
                              std::max(f.cwiseAbs().maxCoeff(), std::abs(g));
          if (std::max(rf.cwiseAbs().maxCoeff(), std::abs(rg)) <= kBorderTol * size &&
              x.allFinite() && std::isfinite(l)) {
            trusted_ = pass == 0;
            return true;
          }
          Vec dx;
          double dl;
          if (pass == 0) ++refined;
          if (pass == 1 || !border(rf, rg, dx, dl)) break;
          x += dx;
          l += dl;
        }
      }
    }
    ++fallbacks;
    return sparse(f, g, x, l);
  }

 private:
  bool border(const Vec& f, double g, Vec& x, double& l) const {
    const double delta = d_ - r_.dot(v_);
    if (!std::isfinite(delta) || delta == 0) return false;
    if (f.isZero(0))
      x.setZero(f.size());  // the tangent's right-hand side
    else
      rec_.solve(f, x);
    l = (g - r_.dot(x)) / delta;
    x -= l * v_;
    return x.allFinite() && std::isfinite(l);
  }
  void residual(const Vec& f, double g, const Vec& x, double l, Vec& rf, double& rg) const {
    rec_.multiply(x, rf);
    rf = f - rf - l * b_;
    rg = g - r_.dot(x) - d_ * l;
  }
  bool sparse(const Vec& f, double g, Vec& x, double& l) const {
    const auto m = static_cast<int>(b_.size());
    std::vector<Eigen::Triplet<double>> t;
    rec_.triplets(t);
    for (int k = 0; k < m; ++k) {
      t.emplace_back(k, m, b_[k]);
      t.emplace_back(m, k, r_[k]);
    }
    t.emplace_back(m, m, d_);
    Eigen::SparseMatrix<double> M(m + 1, m + 1);
    M.setFromTriplets(t.begin(), t.end());
    Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> lu;
    lu.analyzePattern(M);
    lu.factorize(M);
    if (lu.info() != Eigen::Success) return false;
    Vec rhs(m + 1);
    rhs << f, g;
    const Vec z = lu.solve(rhs);
    if (!z.allFinite()) return false;
    x = z.head(m);
    l = z[m];
    return true;
  }
  Recorder rec_;
  Vec b_, r_, v_;
  double d_ = 0;
  bool haveV_ = false;
  bool valid_ = false;
  bool trusted_ = false;  // a solve of this matrix (b, row) passed the check at once
};

// Points to add per interval: an interval whose residual norm r exceeds
// RelTol is cut into the fewest k equal parts whose residuals, r / k^3.5,
// fall below it (at most kMostParts), so that a residual a few times RelTol
// (a feature moved into the interval since the last point) needs no second
// refinement.
std::vector<int> partsToAdd(const Vec& res, double relTol) {
  std::vector<int> add(static_cast<std::size_t>(res.size()), 0);
  for (Eigen::Index i = 0; i < res.size(); ++i) {
    int k = 1;
    while (k < kMostParts && res[i] > relTol * std::pow(k, kResidualOrder)) ++k;
    add[static_cast<std::size_t>(i)] = k - 1;
  }
  return add;
}

// The interior nodes of m (never a switch) whose two intervals both have a
// residual below tol and get no point (add), no two of them adjacent: each
// removal joins two intervals into one.
std::vector<char> nodesToDrop(const Mesh& m, const Vec& res, const std::vector<int>& add, double tol) {
  std::vector<char> drop(m.x.size(), 0);
  for (int k = 1; k < m.intervals(); ++k) {
    const auto i = static_cast<std::size_t>(k);
    if (!m.switchAt(k) && !drop[i - 1] && add[i - 1] == 0 && add[i] == 0 && res[k - 1] < tol &&
        res[k] < tol)
      drop[i] = 1;
  }
  return drop;
}

// The mesh m and the collocation c without the nodes marked in drop (as
// nodesToDrop gives them): the kept nodes' values and f, and the midpoint
// values of the intervals not joined, carried over and marked known.
void dropNodes(const Mesh& m, const Collocation& c, const std::vector<char>& drop, Mesh& out,
               Collocation& next) {
  const int N = m.intervals();
  const Eigen::Index n = c.Y.rows();
  std::vector<int> keep;
  for (int k = 0; k <= N; ++k)
    if (!drop[static_cast<std::size_t>(k)]) keep.push_back(k);
  const auto cols = static_cast<Eigen::Index>(keep.size());
  Mesh r;
  Collocation d;
  d.Y.resize(n, cols);
  d.sizeValues(n, cols);
  d.scale = c.scale;
  const bool known = c.nodeKnown.size() == m.x.size() && c.intervalKnown.size() + 1 == m.x.size();
  for (Eigen::Index j = 0; j < cols; ++j) {
    const int k = keep[static_cast<std::size_t>(j)];
    const auto uj = static_cast<std::size_t>(j), uk = static_cast<std::size_t>(k);
    r.x.push_back(m.x[uk]);
    r.leftLimit.push_back(m.leftLimit[uk]);
    d.Y.col(j) = c.Y.col(k);
    d.fPlus.col(j) = c.fPlus.col(k);
    d.fMinus.col(j) = c.fMinus.col(k);
    d.nodeKnown[uj] = known ? c.nodeKnown[uk] : 1;
    if (j + 1 < cols && keep[uj + 1] == k + 1) {
      d.yMid.col(j) = c.yMid.col(k);
      d.fMid.col(j) = c.fMid.col(k);
      d.Phi.col(j) = c.Phi.col(k);
      d.intervalKnown[uj] = known ? c.intervalKnown[uk] : 1;
    }
  }
  out = std::move(r);
  next = std::move(d);
}

// A point of the branch as the engine keeps it.
struct State {
  Mesh mesh;
  Collocation c;
  double lambda = 0;
  Vec tangent;  // (Y by nodes, sigma, lambda), unit in the metric
  std::vector<std::complex<double>> mu;  // the Floquet multipliers, largest modulus first
  double h = 0;      // the arclength step from the point before (0 at the start)
  int jacobians = 0;  // fresh Jacobians of the step's corrector
  int factoredRun = 0;  // steps in a row up to this one factored at their predictor
};

// Counts of the multipliers that decide stability and the events.
struct MultiplierCounts {
  int outside = 0;      // nontrivial, |mu| > 1
  int realBelow = 0;    // real, mu < -1
  int complexOut = 0;   // complex, |mu| > 1
  int realAbove = 0;    // real nontrivial, mu > 1
  double largest = 0;   // largest nontrivial modulus
};

bool isReal(const std::complex<double>& mu) {
  return std::abs(mu.imag()) <= kRealTol * std::max(1.0, std::abs(mu));
}

// Index of the trivial multiplier of a free cycle (nearest 1), or -1.
int trivialIndex(const std::vector<std::complex<double>>& mu, bool free) {
  if (!free || mu.empty()) return -1;
  int best = 0;
  for (int k = 1; k < static_cast<int>(mu.size()); ++k)
    if (std::abs(mu[static_cast<std::size_t>(k)] - 1.0) <
        std::abs(mu[static_cast<std::size_t>(best)] - 1.0))
      best = k;
  return best;
}

MultiplierCounts countMultipliers(const std::vector<std::complex<double>>& mu, bool free) {
  MultiplierCounts m;
  const int trivial = trivialIndex(mu, free);
  for (int k = 0; k < static_cast<int>(mu.size()); ++k) {
    if (k == trivial) continue;
    const auto& z = mu[static_cast<std::size_t>(k)];
    const double a = std::abs(z);
    m.largest = std::max(m.largest, a);
    if (a > 1) ++m.outside;
    if (isReal(z)) {
      if (z.real() < -1) ++m.realBelow;
      if (z.real() > 1) ++m.realAbove;
    } else if (a > 1) {
      ++m.complexOut;
    }
  }
  return m;
}

// The test functions refined by the secant method.
double multiplierTest(BranchEventKind kind, const std::vector<std::complex<double>>& mu,
                      bool free) {
  const int trivial = trivialIndex(mu, free);
  double best = std::numeric_limits<double>::infinity();
  double value = best;
  for (int k = 0; k < static_cast<int>(mu.size()); ++k) {
    if (k == trivial) continue;
    const auto& z = mu[static_cast<std::size_t>(k)];
    double v = 0;
    if (kind == BranchEventKind::kPeriodDoubling && isReal(z)) v = z.real() + 1;
    else if (kind == BranchEventKind::kBranchPoint && isReal(z)) v = z.real() - 1;
    else if (kind == BranchEventKind::kTorus && !isReal(z)) v = std::abs(z) - 1;
    else continue;
    if (std::abs(v) < best) {
      best = std::abs(v);
      value = v;
    }
  }
  return value;
}

class Engine {
 public:
  Engine(const ContinuationSystem& sys, const ContinuationOptions& o, int n)
      : sys_(sys), opt_(o), n_(n), border_(n) {
    bsys_.f = [this](double t, const Vec& y, Vec& dy) { sys_.f(t, y, lam_, dy); };
    if (sys_.jacobian)
      bsys_.jacobian = [this](double t, const Vec& y, Mat& J) { sys_.jacobian(t, y, lam_, J); };
    bsys_.switches = sys_.switches;
    bc_ = [](const Vec& ya, const Vec& yb, Vec& r) { r = ya - yb; };
    bcJac_ = [](const Vec& ya, const Vec&, Mat& da, Mat& db) {
      da = Mat::Identity(ya.size(), ya.size());
      db = -da;
    };
    set_.relTol = o.relTol;
    set_.absTol = o.absTol;
    set_.nMax = o.nMax ? *o.nMax : std::max(1.0, std::floor(kNMaxBudget / n));
    set_.freePeriod = sys_.freePeriod;
    set_.linearSolve = bvp::LinearSolve::kStructured;
    problem_ = std::make_unique<Problem>(bsys_, bc_, bcJac_, set_, res_.stats.solver, n);
  }

  ContinuationResult run(const BvpSolution& start, double lambda0, LastWarning* warn);

 private:
  // The phase its work is counted in while it lives (the outermost one, when
  // nested: an event's trial steps count as the event's).
  class Phase {
   public:
    Phase(Engine& e, ContinuationPhase p) : e_(e), outer_(e.phase_ < 0) {
      if (outer_) {
        e_.phase_ = static_cast<int>(p);
        clock_.emplace(e_.res_.stats.work.phase[e_.phase_]);
      }
    }
    ~Phase() {
      if (outer_) {
        clock_.reset();
        e_.phase_ = -1;
      }
    }
    Phase(const Phase&) = delete;
    Phase& operator=(const Phase&) = delete;

   private:
    Engine& e_;
    bool outer_;
    std::optional<Clocked> clock_;
  };
  ContinuationWork& work() { return res_.stats.work; }
  int phaseIndex() const { return phase_ < 0 ? 0 : phase_; }
  bool solveBordered(const Vec& f, double g, Vec& x, double& l) {
    ++work().solves;
    const Clocked clock(work().solve);
    return border_.solve(f, g, x, l, res_.stats.fallbacks, work().refinedSolves);
  }

  bool free() const { return sys_.freePeriod; }
  Eigen::Index nodes(const Mesh& m) const { return static_cast<Eigen::Index>(n_) * (m.intervals() + 1); }
  Eigen::Index size(const Mesh& m) const { return nodes(m) + (free() ? 1 : 0) + 1; }

  Vec pack(const Mesh& m, const Collocation& c, double lambda) const {
    Vec z(size(m));
    z.head(nodes(m)) = Eigen::Map<const Vec>(c.Y.data(), nodes(m));
    if (free()) z[nodes(m)] = c.scale;
    z[z.size() - 1] = lambda;
    return z;
  }
  void unpack(const Mesh& m, const Vec& z, Collocation& c, double& lambda) const {
    c.Y = Eigen::Map<const Mat>(z.data(), n_, m.intervals() + 1);
    if (free()) c.scale = z[nodes(m)];
    lambda = z[z.size() - 1];
  }
  // The diagonal of the metric on mesh m.
  Vec weights(const Mesh& m) const {
    const int N = m.intervals();
    Vec w(size(m));
    const double span = m.x.back() - m.x.front();
    for (int k = 0; k <= N; ++k) {
      const double h = ((k > 0 ? m.h(k - 1) : 0) + (k < N ? m.h(k) : 0)) / 2;
      for (int j = 0; j < n_; ++j)
        w[k * n_ + j] = h / (span * n_ * scales_[j] * scales_[j]);
    }
    if (free()) w[nodes(m)] = 1;
    w[w.size() - 1] = 1 / (lambdaScale_ * lambdaScale_);
    return w;
  }
  double norm(const Mesh& m, const Vec& z) const {
    return std::sqrt(z.cwiseProduct(weights(m)).dot(z));
  }

  bool evaluate(const Mesh& m, Collocation& c, double lambda) {
    lam_ = lambda;
    ++work().evaluations;
    const Clocked clock(work().evaluate);
    return bvp::evaluateCollocation(*problem_, m, c);
  }
  // bvp4c's Newton test on the collocation equations.
  bool met(const Mesh& m, const Collocation& c) const {
    const double thresh = c.scale * (set_.absTol / set_.relTol);
    for (int i = 0; i < m.intervals(); ++i) {
      const double factor = 1.5 / m.h(i);
      for (int j = 0; j < n_; ++j)
        if (factor * std::abs(c.Phi(j, i)) >
            kNewtonTol * set_.relTol * std::max(std::abs(c.fMid(j, i)), thresh))
          return false;
    }
    for (int j = 0; j < n_; ++j)
      if (std::abs(c.bcRes[j]) > kNewtonTol * (set_.absTol + set_.relTol * std::abs(c.Y(j, 0))))
        return false;
    if (free() && std::abs(c.psi) > kNewtonTol * (set_.absTol +
                                                  set_.relTol * c.Y.col(0).cwiseAbs().maxCoeff()))
      return false;
    return true;
  }
  // Factors G_z at (m, c, lambda) (c evaluated) and sets the parameter's
  // column G_lambda, by a forward difference; the row is the caller's.
  bool factor(const Mesh& m, const Collocation& c, double lambda) {
    ++res_.stats.solver.jacobians;
    ++work().factorizations[phaseIndex()];
    Recorder& rec = border_.recorder();
    rec.reset(m);
    lam_ = lambda;
    {
      const Clocked clock(work().assemble);
      bvp::assembleJacobian(*problem_, m, c, rec);
    }
    {
      const Clocked clock(work().eliminate);
      rec.factor();
    }
    // G_lambda: one more evaluation of the collocation equations.
    Vec F, F2;
    bvp::stackResidual(c, free(), F);
    const double delta = std::sqrt(kEps) * std::max(std::abs(lambda), lambdaScale_);
    Collocation shifted = c;
    shifted.nodeKnown.clear();
    shifted.intervalKnown.clear();
    if (!evaluate(m, shifted, lambda + delta)) return false;
    bvp::stackResidual(shifted, free(), F2);
    lam_ = lambda;
    border_.setColumn((F2 - F) / delta);
    return true;
  }
  void setRow(const Vec& row) {
    const Eigen::Index k = row.size() - 1;
    border_.setRow(row.head(k), row[k]);
  }

  // Newton on G = 0 and <row, z> = target from (c, lambda) on m; the number
  // of Newton steps, or -1. On success c is evaluated at the result.
  int correct(const Mesh& m, Collocation& c, double& lambda, const Vec& row, double target,
              bool freshFirst = false) {
    // Chord steps (the factored matrix kept) while they contract by
    // kChordRatio; a fresh Jacobian otherwise, and after a chord step that
    // does not shrink (that step is not taken). A factorization held on the
    // same mesh (the last point's) serves from the first step.
    double last = std::numeric_limits<double>::infinity();
    double before = last;
    bool force = freshFirst || !border_.factoredOn(m);
    if (!force) setRow(row);
    jacobians_ = 0;
    double since = std::numeric_limits<double>::infinity();  // path since this corrector's factorization
    int chords = 0;  // steps on the factorization held
    settledBy_ = since;
    Vec F, dx;
    for (int it = 0;; ++it) {
      if (!evaluate(m, c, lambda)) return -1;
      if (it > 0 && met(m, c) && last <= kStepTol * set_.relTol) {
        settledBy_ = since;
        return it;
      }
      if (it == kMaxCorrector) return -1;
      const bool fresh =
          force || chords >= kMaxChord || !(it == 0 || last < kChordRatio * before);
      if (fresh) {
        if (!factor(m, c, lambda)) return -1;
        setRow(row);
        ++jacobians_;
        since = 0;
        chords = 0;
      }
      bvp::stackResidual(c, free(), F);
      const Vec z = pack(m, c, lambda);
      double dl = 0;
      if (!solveBordered(F, row.dot(z) - target, dx, dl)) return -1;
      Vec dz(z.size());
      dz << dx, dl;
      const double step = norm(m, dz);
      if (!fresh && !(step < last)) {
        force = true;
        continue;
      }
      if (!std::isfinite(step) || (it >= 1 && step > 2 * last)) return -1;
      before = last;
      last = step;
      since += step;
      ++chords;
      force = false;
      unpack(m, z - dz, c, lambda);
      if (free() && !(c.scale > 0)) return -1;
      ++res_.stats.corrections;
      ++work().newtonSteps[phaseIndex()];
    }
  }
  // The unit tangent at the last factored point, oriented along prev
  // (a direction of the same size on the same mesh). The row is left at prev's.
  bool tangent(const Mesh& m, const Vec& prev, Vec& t) {
    const Vec W = weights(m);
    const Vec row = prev.cwiseProduct(W);
    const Eigen::Index k = row.size() - 1;
    border_.setRow(row.head(k), row[k]);
    Vec dx;
    double dl = 0;
    if (!solveBordered(Vec::Zero(k), 1, dx, dl)) return false;
    t.resize(k + 1);
    t << dx, dl;
    const double len = std::sqrt(t.cwiseProduct(W).dot(t));
    if (!(len > 0) || !std::isfinite(len)) return false;
    t /= len;
    return true;
  }

  // The Floquet multipliers of the corrected point s, largest modulus
  // first: from the monodromy matrix of the factorization at s
  // (StructuredLu::monodromy), or, when that elimination met a zero pivot,
  // by floquetMultipliers on s's cycle. False when they are not had.
  bool multipliers(const State& s, std::vector<std::complex<double>>& mu) {
    ++work().multiplierSets;
    const Clocked clock(work().multipliers);
    Mat M;
    if (!border_.recorded().monodromy(M)) {
      try {
        mu = floquetOf(s);
      } catch (const BvpError&) {
        return false;
      }
      return true;
    }
    const Eigen::EigenSolver<Mat> eig(M, false);
    if (eig.info() != Eigen::Success) return false;
    mu.assign(eig.eigenvalues().data(), eig.eigenvalues().data() + eig.eigenvalues().size());
    std::stable_sort(mu.begin(), mu.end(), [](const auto& l, const auto& r) {
      const double al = std::abs(l), ar = std::abs(r);
      if (al != ar) return al > ar;
      return l.imag() > r.imag();
    });
    return true;
  }
  // Completes the point s that correct has just converged: G_z factored
  // there (or the corrector's own factorization when its iterates have
  // moved less than kSettled RelTol since), its tangent (oriented along
  // prev) and its multipliers from that factorization, which the next
  // step's corrector then starts from.
  bool settle(State& s, const Vec& prev) {
    const bool near = settledBy_ <= kSettled * set_.relTol && border_.factoredOn(s.mesh);
    if (!near && !factor(s.mesh, s.c, s.lambda)) return false;
    Vec t;
    if (!tangent(s.mesh, prev, t)) return false;
    s.tangent = std::move(t);
    return multipliers(s, s.mu);
  }
  std::vector<std::complex<double>> floquetOf(const State& s) {
    BvpSystem fs;
    const double lambda = s.lambda, sigma = s.c.scale;
    fs.f = [this, lambda, sigma](double t, const Vec& y, Vec& dy) {
      sys_.f(t, y, lambda, dy);
      if (sigma != 1) dy *= sigma;
    };
    if (sys_.jacobian)
      fs.jacobian = [this, lambda, sigma](double t, const Vec& y, Mat& J) {
        sys_.jacobian(t, y, lambda, J);
        if (sigma != 1) J *= sigma;
      };
    fs.switches = sys_.switches;
    BvpSolution cyc;
    cyc.x = Eigen::Map<const Vec>(s.mesh.x.data(), static_cast<Eigen::Index>(s.mesh.x.size()));
    cyc.y = s.c.Y;
    res_.stats.solver.jacobians += 1;
    return floquetMultipliers(fs, cyc);
  }
  double amplitude(const Mat& Y) const {
    double a = 0;
    for (int j = 0; j < n_; ++j) a = std::max(a, (Y.row(j).maxCoeff() - Y.row(j).minCoeff()) / scales_[j]);
    return a;
  }
  double period(const Collocation& c, double lambda) const {
    if (free()) return c.scale * span_;
    return sys_.period ? sys_.period(lambda) : span_;
  }
  ContinuationPoint makePoint(const State& s, int iterations) {
    ContinuationPoint pt;
    pt.lambda = s.lambda;
    pt.period = period(s.c, s.lambda);
    const double a = s.mesh.x.front();
    pt.cycle.x.resize(static_cast<Eigen::Index>(s.mesh.x.size()));
    for (std::size_t k = 0; k < s.mesh.x.size(); ++k)
      pt.cycle.x[static_cast<Eigen::Index>(k)] = a + (pt.period / span_) * (s.mesh.x[k] - a);
    pt.cycle.y = s.c.Y;
    pt.cycle.period = pt.period;
    pt.meshTimes = s.mesh.x;
    pt.switchNodes = s.mesh.leftLimit;
    pt.multipliers = s.mu;
    const MultiplierCounts mc = countMultipliers(pt.multipliers, free());
    pt.largestMultiplier = mc.largest;
    pt.unstable = mc.outside;
    pt.stable = mc.outside == 0;
    pt.amplitude = amplitude(s.c.Y);
    pt.tangentLambda = s.tangent[s.tangent.size() - 1];
    pt.newtonIterations = iterations;
    return pt;
  }

  // Refines the mesh of s until its residuals meet RelTol, correcting the
  // point on each new mesh (on the hyperplane through it normal to its
  // direction s.tangent, which goes onto the new mesh, or at its lambda
  // when fixLambda); settle follows. False when the mesh limit would be
  // passed (meshLimit set) or a correction fails.
  bool adaptMesh(State& s, bool fixLambda, bool& meshLimit) {
    meshLimit = false;
    for (int r = 0; r < kMaxRefinements; ++r) {
      lam_ = s.lambda;
      ++work().residualTests;
      std::optional<Clocked> clock(std::in_place, work().residuals);
      const Vec res = bvp::residualNorms(*problem_, s.mesh, s.c);
      clock.reset();
      if (res.maxCoeff() <= set_.relTol) return true;
      const std::vector<int> add = partsToAdd(res, set_.relTol);
      // Intervals far below RelTol joined in pairs, on the first pass only.
      const std::vector<char> drop = r > 0 ? std::vector<char>(s.mesh.x.size(), 0)
                                           : nodesToDrop(s.mesh, res, add, kCoarsen * set_.relTol);
      double points = static_cast<double>(s.mesh.x.size());
      for (const int k : add) points += k;
      for (const char k : drop) points -= k;
      if (points > std::min(set_.nMax, set_.ceiling)) {
        meshLimit = true;
        limitText_ = "refining the mesh of " + std::to_string(s.mesh.x.size()) + " points to " +
                     number(points) + " would pass " +
                     (set_.nMax <= set_.ceiling ? "NMax = " + number(set_.nMax)
                                                : "the solver's ceiling of " + number(set_.ceiling)) +
                     " (largest residual " + number(res.maxCoeff()) + " against RelTol " +
                     number(set_.relTol) + ")";
        return false;
      }
      // The tangent onto the new mesh (its Y part linearly).
      clock.emplace(work().remesh);
      const Mesh old = s.mesh;
      const Mat tY = Eigen::Map<const Mat>(s.tangent.data(), n_, old.intervals() + 1);
      bvp::refineMesh(old, s.c, add, s.mesh, s.c);
      ++res_.stats.refinements;
      if (std::find(drop.begin(), drop.end(), 1) != drop.end()) {
        // The marks onto the refined mesh, then the nodes out.
        std::vector<char> marks;
        for (int k = 0; k <= old.intervals(); ++k) {
          marks.push_back(drop[static_cast<std::size_t>(k)]);
          if (k < old.intervals())
            marks.insert(marks.end(), static_cast<std::size_t>(add[static_cast<std::size_t>(k)]), 0);
        }
        Mesh coarse;
        Collocation cc;
        dropNodes(s.mesh, s.c, marks, coarse, cc);
        s.mesh = std::move(coarse);
        s.c = std::move(cc);
      }
      Mat tNew;
      bvp::interpolateLinear(old.x, tY, s.mesh.x, tNew);
      Vec t(size(s.mesh));
      t.head(nodes(s.mesh)) = Eigen::Map<const Vec>(tNew.data(), nodes(s.mesh));
      t.tail(free() ? 2 : 1) = s.tangent.tail(free() ? 2 : 1);
      if (free()) {
        const Vec gx = Eigen::Map<const Vec>(s.mesh.x.data(), static_cast<Eigen::Index>(s.mesh.x.size()));
        bvp::setPhaseCondition(gx, s.c.Y, s.mesh);
      }
      clock.reset();
      Vec row;
      double target;
      if (fixLambda) {
        row = Vec::Zero(size(s.mesh));
        row[row.size() - 1] = 1;
        target = s.lambda;
      } else {
        row = t.cwiseProduct(weights(s.mesh));
        target = row.dot(pack(s.mesh, s.c, s.lambda));
      }
      s.tangent = std::move(t);
      if (correct(s.mesh, s.c, s.lambda, row, target) < 0) return false;
    }
    return true;
  }

  // z of the point p on the mesh m: its collocation's cubic at m's nodes
  // (m spans p's period; a node at a switch is taken from the left).
  Vec packOn(const State& p, const Mesh& m) const {
    if (p.mesh.x == m.x) return pack(m, p.c, p.lambda);
    const int N = m.intervals(), Np = p.mesh.intervals();
    Mat Y(n_, N + 1);
    Vec S(n_);
    int i = 0;
    for (int k = 0; k <= N; ++k) {
      const double x = m.xAt(k);
      while (i + 1 < Np && p.mesh.xAt(i + 1) < x) ++i;
      const double sfrac = std::clamp((x - p.mesh.xAt(i)) / p.mesh.h(i), 0.0, 1.0);
      bvp::hermite(p.mesh, p.c, i, sfrac, S);
      Y.col(k) = S;
    }
    Collocation c;
    c.Y = std::move(Y);
    c.scale = p.c.scale;
    return pack(m, c, p.lambda);
  }
  // The predictor at arclength ds past s: the parabola through the point
  // before s, prev (at arclength s.h behind it), tangent to s's tangent at s,
  // when ds is at most kReach times s.h; otherwise along s's tangent.
  Vec predict(const State& s, const State* prev, double ds) const {
    const Vec z1 = pack(s.mesh, s.c, s.lambda);
    const double h = s.h;
    if (!prev || !(h > 0) || std::abs(ds) > kReach * h) return z1 + ds * s.tangent;
    const Vec z0 = packOn(*prev, s.mesh);
    return z1 + ds * s.tangent + ((ds * ds) / (h * h)) * (z0 - z1 + h * s.tangent);
  }

  // One corrected point at arclength ds from s (on s's mesh), predicted from
  // s and prev (the point before s, or null); false when the corrector
  // fails. Its tangent is left at s's (the direction settle orients by).
  bool step(const State& s, const State* prev, double ds, State& out, int& iterations,
            bool freshFirst = false) {
    out.mesh = s.mesh;
    if (free()) {
      const Vec gx = Eigen::Map<const Vec>(s.mesh.x.data(), static_cast<Eigen::Index>(s.mesh.x.size()));
      bvp::setPhaseCondition(gx, s.c.Y, out.mesh);
    }
    const Vec z0 = pack(s.mesh, s.c, s.lambda);
    const Vec row = s.tangent.cwiseProduct(weights(s.mesh));
    out.c = s.c;
    out.c.nodeKnown.clear();
    out.c.intervalKnown.clear();
    unpack(out.mesh, predict(s, prev, ds), out.c, out.lambda);
    iterations = correct(out.mesh, out.c, out.lambda, row, row.dot(z0) + ds, freshFirst);
    if (iterations < 0) return false;
    out.jacobians = jacobians_;
    out.factoredRun = freshFirst ? s.factoredRun + 1 : 0;
    out.h = ds;
    out.tangent = s.tangent;
    return true;
  }

  // The test function at s and the count of multipliers outside the circle.
  // (A fold's test needs no multipliers; its count is left at 0.)
  double testValue(BranchEventKind kind, const State& s, int& outside) {
    outside = 0;
    if (kind == BranchEventKind::kFold) return s.tangent[s.tangent.size() - 1];
    outside = countMultipliers(s.mu, free()).outside;
    return multiplierTest(kind, s.mu, free());
  }
  // The event between s (test g0, outsideLo multipliers outside the
  // circle) and the point at ds (test g1), by regula falsi (Illinois) on the
  // arclength from s; by bisection on the count outside while the test is
  // undefined at an end (the crossing pair has turned real beyond it).
  bool locate(BranchEventKind kind, const State& s, const State* prev, double ds, double g0,
              double g1, int outsideLo, State& at) {
    double lo = 0, hi = ds, glo = g0, ghi = g1;
    bool found = false;
    int side = 0;
    for (int it = 0; it < kSecantSteps; ++it) {
      const bool secant = std::isfinite(glo) && std::isfinite(ghi) && ghi != glo;
      double trial = secant ? hi - ghi * (hi - lo) / (ghi - glo) : (lo + hi) / 2;
      if (!(trial > std::min(lo, hi) && trial < std::max(lo, hi))) trial = (lo + hi) / 2;
      State t;
      int iters = 0;
      ++res_.stats.eventTrials;
      if (!(step(s, prev, trial, t, iters) && settle(t, s.tangent))) {
        trial = (lo + hi) / 2;
        if (!(step(s, prev, trial, t, iters) && settle(t, s.tangent))) break;
      }
      int outside = 0;
      const double g = testValue(kind, t, outside);
      at = std::move(t);
      found = true;
      if (g == 0 || std::abs(hi - lo) <= kLocateTol * std::abs(ds)) break;
      const bool likeLo = std::isfinite(g) && std::isfinite(glo) ? (g > 0) == (glo > 0)
                                                                 : outside == outsideLo;
      if (likeLo) {
        lo = trial;
        glo = g;
        if (side == -1 && std::isfinite(ghi)) ghi /= 2;
        side = -1;
      } else {
        hi = trial;
        ghi = g;
        if (side == 1 && std::isfinite(glo)) glo /= 2;
        side = 1;
      }
      if (std::isfinite(g) && std::abs(g) <= kTestTol) break;
    }
    return found;
  }

  // The steady state near y0 at lambda by Newton; false when it does not converge.
  bool equilibrium(double lambda, Vec& y) {
    lam_ = lambda;
    Vec fy(n_);
    Mat J(n_, n_);
    const double t0 = sys_.switches.empty() ? 0.0 : sys_.switches.front();
    for (int it = 0; it < 40; ++it) {
      problem_->f(t0, y, fy);
      if (!fy.allFinite()) return false;
      problem_->jacobian(t0, y, fy, J);
      const Vec dy = J.partialPivLu().solve(fy);
      if (!dy.allFinite()) return false;
      y -= dy;
      if (dy.cwiseAbs().maxCoeff() <= 1e-13 * std::max(1.0, y.cwiseAbs().maxCoeff())) return true;
    }
    return false;
  }
  // The real part and frequency of the complex pair of df/dy at the steady
  // state nearest the imaginary axis.
  bool crossing(double lambda, Vec& y, double& re, double& omega) {
    if (!equilibrium(lambda, y)) return false;
    Vec fy(n_);
    Mat J(n_, n_);
    problem_->f(0, y, fy);
    problem_->jacobian(0, y, fy, J);
    const Eigen::EigenSolver<Mat> eig(J, false);
    if (eig.info() != Eigen::Success) return false;
    bool any = false;
    for (Eigen::Index k = 0; k < J.rows(); ++k) {
      const auto ev = eig.eigenvalues()[k];
      if (ev.imag() <= 1e-9 * std::max(1.0, std::abs(ev))) continue;
      if (!any || std::abs(ev.real()) < std::abs(re)) {
        re = ev.real();
        omega = ev.imag();
        any = true;
      }
    }
    return any;
  }
  // The Hopf point near the branch's end, from the last two points.
  bool hopf(const State& last, double lambdaBefore, BranchEvent& ev) {
    // The cycle's mean as the first guess of the steady state.
    const Mesh& m = last.mesh;
    const int N = m.intervals();
    Vec y = Vec::Zero(n_);
    for (int i = 0; i < N; ++i) y += (m.h(i) / 2) * (last.c.Y.col(i) + last.c.Y.col(i + 1));
    y /= (m.x.back() - m.x.front());
    double la = last.lambda, lb = lambdaBefore, ra = 0, rb = 0, wa = 0, wb = 0;
    Vec ya = y, yb = y;
    if (!crossing(la, ya, ra, wa) || !crossing(lb, yb, rb, wb)) return false;
    if (la == lb) return false;
    for (int it = 0; it < 30 && std::abs(ra) > 1e-12 * std::max(1.0, std::abs(wa)); ++it) {
      if (ra == rb) return false;
      const double lc = la - ra * (la - lb) / (ra - rb);
      Vec yc = ya;
      double rc = 0, wc = 0;
      if (!std::isfinite(lc) || !crossing(lc, yc, rc, wc)) return false;
      lb = la;
      rb = ra;
      la = lc;
      ra = rc;
      wa = wc;
      ya = yc;
    }
    if (std::abs(ra) > 1e-8 * std::max(1.0, std::abs(wa))) return false;
    ev.kind = BranchEventKind::kHopf;
    ev.lambda = la;
    ev.period = 2 * std::numbers::pi / wa;
    ev.detail = "the amplitude shrinks to zero; the steady state's complex pair crosses the "
                "imaginary axis";
    return true;
  }

  const ContinuationSystem& sys_;
  ContinuationOptions opt_;
  int n_;
  double lam_ = 0;
  BvpSystem bsys_;
  BcFn bc_;
  BcJacFn bcJac_;
  bvp::Settings set_;
  ContinuationResult res_;
  std::unique_ptr<Problem> problem_;
  Bordered border_;
  Vec scales_;
  double lambdaScale_ = 1;
  double span_ = 1;
  std::string limitText_;
  int jacobians_ = 0;      // fresh Jacobians of the last corrector
  double settledBy_ = 0;   // the last corrector's path since its last factorization
  int phase_ = -1;         // the ContinuationPhase counted in, or none
};

ContinuationResult Engine::run(const BvpSolution& start, double lambda0, LastWarning* warn) {
  // The start, solved by bvp4c at lambda0.
  lam_ = lambda0;
  BvpOptions bo{};
  bo.relTol = set_.relTol;
  bo.absTol = set_.absTol;
  bo.nMax = set_.nMax;
  bo.freePeriod = free();
  bo.bcJacobian = bcJac_;
  const BvpSolution first = bvp::solve(bsys_, bc_, start, bo, warn, bvp::LinearSolve::kStructured);
  res_.stats.solver.fevals += first.stats.fevals;
  res_.stats.solver.fJacobians += first.stats.fJacobians;
  res_.stats.solver.jacobians += first.stats.jacobians;
  span_ = first.x[first.x.size() - 1] - first.x[0];
  scales_.resize(n_);
  for (int j = 0; j < n_; ++j) scales_[j] = std::max(first.y.row(j).cwiseAbs().maxCoeff(), set_.absTol);
  lambdaScale_ = opt_.lambdaScale ? *opt_.lambdaScale : std::max(std::abs(lambda0), 1.0);

  State cur;
  bvp::initialMesh(first.x, first.y, free() ? std::vector<double>() : sys_.switches, cur.mesh,
                   cur.c.Y);
  cur.c.scale = 1;
  cur.lambda = lambda0;
  if (free()) bvp::setPhaseCondition(first.x, first.y, cur.mesh);
  {
    const Phase phase(*this, ContinuationPhase::kStart);
    Vec row = Vec::Zero(size(cur.mesh));
    row[row.size() - 1] = 1;
    const int it = correct(cur.mesh, cur.c, cur.lambda, row, lambda0);
    if (it < 0) {
      res_.end = BranchEnd::kNewtonFailed;
      res_.endMessage = "Newton's method did not converge at the start";
      res_.events.push_back({BranchEventKind::kEnd, lambda0, first.period, 0, res_.endMessage});
      return std::move(res_);
    }
    cur.tangent = Vec::Zero(size(cur.mesh));
    cur.tangent[cur.tangent.size() - 1] = (opt_.direction < 0 ? -1.0 : 1.0) * lambdaScale_ * lambdaScale_;
    bool limit = false;
    if (!adaptMesh(cur, true, limit))
      throw BvpError("continuation: the start's mesh could not be adapted (" +
                     (limit ? limitText_ : std::string("Newton failed")) + ").");
    const Vec dir = cur.tangent;
    if (!settle(cur, dir))
      throw BvpError("continuation: the tangent or the multipliers at the start could not be "
                     "computed.");
    res_.points.push_back(makePoint(cur, it));
  }

  double ds = opt_.ds;
  double arclength = 0;
  double maxAmp = res_.points.back().amplitude;
  const auto finish = [&](BranchEnd end, const std::string& why) {
    res_.end = end;
    res_.endMessage = why;
    const ContinuationPoint& p = res_.points.back();
    res_.events.push_back({BranchEventKind::kEnd, p.lambda, p.period,
                           static_cast<int>(res_.points.size()) - 1, why});
  };
  State before = cur;
  for (int k = 0;; ++k) {
    if (k >= opt_.maxSteps) {
      finish(BranchEnd::kSteps, "the step count of " + std::to_string(opt_.maxSteps) + " was reached");
      break;
    }
    State next;
    int iterations = 0;
    bool ok = false;
    std::optional<Phase> phase(std::in_place, *this, ContinuationPhase::kStep);
    try {
      ok = step(cur, &before, ds, next, iterations, cur.jacobians > 0 && cur.factoredRun < kRetryChords);
    } catch (const BvpError&) {
      ok = false;
    }
    // The bound: the last point lands on it.
    bool atBound = false;
    double bound = std::numeric_limits<double>::quiet_NaN();
    if (ok) {
      bound = next.lambda > opt_.lambdaMax   ? opt_.lambdaMax
              : next.lambda < opt_.lambdaMin ? opt_.lambdaMin
                                             : bound;
      if (!std::isnan(bound)) {
        const double frac = (bound - cur.lambda) / (next.lambda - cur.lambda);
        State b;
        int it2 = 0;
        try {
          if (std::isfinite(frac) && frac > 0 && step(cur, &before, frac * ds, b, it2)) {
            Vec row = Vec::Zero(size(b.mesh));
            row[row.size() - 1] = 1;
            if (correct(b.mesh, b.c, b.lambda, row, bound) >= 0) {
              next = std::move(b);
              iterations = it2;
              atBound = true;
            }
          }
        } catch (const BvpError&) {
          atBound = false;
        }
        if (!atBound) {
          ds /= 2;
          ++res_.stats.rejected;
          if (std::abs(ds) < opt_.dsMin) {
            finish(BranchEnd::kStepTooSmall, "the step fell below the smallest near the bound");
            break;
          }
          continue;
        }
      }
    }
    // The mesh adapted to the new point, then the point settled on it (its
    // tangent, which must not turn too far, and its multipliers).
    bool limit = false;
    if (ok) {
      try {
        phase.reset();
        phase.emplace(*this, ContinuationPhase::kMesh);
        ok = adaptMesh(next, atBound, limit);
        if (ok) {
          phase.reset();
          phase.emplace(*this, ContinuationPhase::kSettle);
          const Vec dir = next.tangent;
          ok = settle(next, dir);
          if (ok && next.tangent.cwiseProduct(weights(next.mesh)).dot(dir) < kMinCos && ds > opt_.dsMin)
            ok = false;
        }
      } catch (const BvpError&) {
        ok = false;
      }
    }
    phase.reset();
    if (!ok) {
      if (limit) {
        finish(BranchEnd::kMeshLimit, limitText_);
        break;
      }
      ++res_.stats.rejected;
      ds /= 2;
      if (std::abs(ds) < opt_.dsMin) {
        BranchEvent ev;
        const Phase events(*this, ContinuationPhase::kEvents);
        if (free() && res_.points.back().amplitude < kHopfRetry * maxAmp && hopf(cur, before.lambda, ev)) {
          ev.after = static_cast<int>(res_.points.size()) - 1;
          res_.events.push_back(ev);
          finish(BranchEnd::kHopf, "the branch ends at a Hopf point, lambda = " + number(ev.lambda));
        } else {
          finish(BranchEnd::kStepTooSmall, "the step fell below the smallest, " + number(opt_.dsMin) +
                                               ", at lambda = " + number(cur.lambda));
        }
        break;
      }
      continue;
    }
    const double taken = next.h;
    ContinuationPoint pt;
    try {
      pt = makePoint(next, iterations);
    } catch (const BvpError&) {
      ++res_.stats.rejected;
      ds /= 2;
      if (std::abs(ds) < opt_.dsMin) {
        finish(BranchEnd::kStepTooSmall, "the multipliers could not be computed at lambda = " +
                                             number(next.lambda));
        break;
      }
      continue;
    }
    arclength += std::abs(taken);
    pt.arclength = arclength;
    const ContinuationPoint& prev = res_.points.back();
    // Events between cur and next, located on cur's mesh.
    if (opt_.locateEvents) {
      const Phase events(*this, ContinuationPhase::kEvents);
      const MultiplierCounts a = countMultipliers(prev.multipliers, free());
      const MultiplierCounts b = countMultipliers(pt.multipliers, free());
      const bool fold = (prev.tangentLambda > 0) != (pt.tangentLambda > 0);
      std::vector<BranchEventKind> kinds;
      // A multiplier event changes the count outside the unit circle too (a
      // complex pair outside that becomes two real ones is none).
      // Each kind only when its own count accounts for the whole change (a
      // fold may coincide with two real multipliers outside turning complex).
      const int crossed = b.outside - a.outside;
      if (fold) kinds.push_back(BranchEventKind::kFold);
      if (crossed != 0 && b.realBelow - a.realBelow == crossed)
        kinds.push_back(BranchEventKind::kPeriodDoubling);
      if (crossed != 0 && b.complexOut - a.complexOut == crossed)
        kinds.push_back(BranchEventKind::kTorus);
      if (crossed != 0 && !fold && b.realAbove - a.realAbove == crossed)
        kinds.push_back(BranchEventKind::kBranchPoint);
      for (const BranchEventKind kind : kinds) {
        const double g0 = kind == BranchEventKind::kFold ? prev.tangentLambda
                                                         : multiplierTest(kind, prev.multipliers, free());
        const double g1 = kind == BranchEventKind::kFold ? pt.tangentLambda
                                                         : multiplierTest(kind, pt.multipliers, free());
        BranchEvent ev;
        ev.kind = kind;
        ev.after = static_cast<int>(res_.points.size()) - 1;
        State at;
        bool found = false;
        try {
          found = locate(kind, cur, &before, taken, g0, g1, a.outside, at);
        } catch (const BvpError&) {
          found = false;
        }
        if (found) {
          ev.lambda = at.lambda;
          ev.period = period(at.c, at.lambda);
          ev.detail = "located by the secant method on the arclength";
        } else {
          // Linear interpolation between the two points (their midpoint
          // when a test is undefined at one).
          const double w = std::isfinite(g0 / (g0 - g1)) ? g0 / (g0 - g1) : 0.5;
          ev.lambda = prev.lambda + w * (pt.lambda - prev.lambda);
          ev.period = prev.period + w * (pt.period - prev.period);
          ev.detail = "interpolated between two points";
        }
        res_.events.push_back(ev);
      }
    }
    res_.points.push_back(std::move(pt));
    ++res_.stats.points;
    const int fresh = next.jacobians;
    before = std::move(cur);
    cur = std::move(next);
    maxAmp = std::max(maxAmp, res_.points.back().amplitude);
    if (opt_.stopWhenUnstable && res_.points.back().stable != res_.points.front().stable) {
      finish(BranchEnd::kStabilityChange,
             std::string("the cycle became ") + (res_.points.back().stable ? "stable" : "unstable") +
                 " at lambda = " + number(res_.points.back().lambda));
      break;
    }
    if (atBound) {
      finish(BranchEnd::kBound, "the bound lambda = " + number(bound) + " was reached");
      break;
    }
    // The Hopf end: a free cycle shrunk below hopfAmplitude of the largest,
    // or one that shrank and grows again while small (the step passed the
    // Hopf point onto the same branch, half a period out of phase).
    const std::size_t np = res_.points.size();
    const bool small = free() && res_.points.back().amplitude < opt_.hopfAmplitude * maxAmp;
    const bool bounced = free() && np >= 3 &&
                         res_.points[np - 2].amplitude < kHopfRetry * maxAmp &&
                         res_.points[np - 2].amplitude < res_.points[np - 3].amplitude &&
                         res_.points[np - 1].amplitude > res_.points[np - 2].amplitude;
    if (small || bounced) {
      const Phase events(*this, ContinuationPhase::kEvents);
      BranchEvent ev;
      const bool found = bounced ? hopf(before, res_.points[np - 3].lambda, ev)
                                 : hopf(cur, before.lambda, ev);
      if (found && bounced) {
        // A bounced branch ends at its smallest cycle: the last point and
        // the events after that cycle (the turn) go.
        res_.points.pop_back();
        --res_.stats.points;
        const int lastIndex = static_cast<int>(np) - 2;
        while (!res_.events.empty() && res_.events.back().after >= lastIndex) res_.events.pop_back();
      }
      if (found) {
        ev.after = static_cast<int>(res_.points.size()) - 1;
        res_.events.push_back(ev);
        finish(BranchEnd::kHopf, "the branch ends at a Hopf point, lambda = " + number(ev.lambda));
        break;
      }
    }
    if (fresh == 0)
      ds *= kGrowFast;
    else if (fresh == 1)
      ds *= kGrowSlow;
    ds = std::min(ds, opt_.dsMax);
  }
  return std::move(res_);
}

}  // namespace

const char* eventName(BranchEventKind kind) {
  switch (kind) {
    case BranchEventKind::kFold: return "fold";
    case BranchEventKind::kPeriodDoubling: return "period-doubling";
    case BranchEventKind::kTorus: return "torus";
    case BranchEventKind::kBranchPoint: return "branch-point";
    case BranchEventKind::kHopf: return "hopf";
    case BranchEventKind::kEnd: return "end";
  }
  return "end";
}

const char* endName(BranchEnd end) {
  switch (end) {
    case BranchEnd::kBound: return "bound";
    case BranchEnd::kHopf: return "hopf";
    case BranchEnd::kStepTooSmall: return "step-too-small";
    case BranchEnd::kNewtonFailed: return "newton-failed";
    case BranchEnd::kMeshLimit: return "mesh-limit";
    case BranchEnd::kSteps: return "steps";
    case BranchEnd::kStabilityChange: return "stability-change";
  }
  return "steps";
}

ContinuationResult continueCycles(const ContinuationSystem& sys, const BvpSolution& start,
                                  double lambda0, const ContinuationOptions& o, LastWarning* warn) {
  if (!sys.f) throw BvpError("continuation: no right-hand side was given.");
  if (start.y.rows() < 1 || start.x.size() < 2)
    throw BvpError("continuation: the start needs at least two times and one state.");
  if (sys.freePeriod && !sys.switches.empty())
    throw BvpError("continuation: a free period needs a right-hand side without switches.");
  const auto positive = [](double v, const char* name) {
    if (!(v > 0) || !std::isfinite(v))
      throw BvpError(std::string("continuation: option ") + name +
                     " must be a positive finite number, not " + number(v) + ".");
  };
  positive(o.relTol, "RelTol");
  positive(o.absTol, "AbsTol");
  positive(o.ds, "ds");
  positive(o.dsMin, "dsMin");
  positive(o.dsMax, "dsMax");
  if (o.dsMin > o.dsMax) throw BvpError("continuation: dsMin exceeds dsMax.");
  if (o.maxSteps < 0) throw BvpError("continuation: the step count must not be negative.");
  if (!std::isfinite(lambda0)) throw BvpError("continuation: the start's parameter is not finite.");
  if (!(lambda0 >= o.lambdaMin && lambda0 <= o.lambdaMax))
    throw BvpError("continuation: the start's parameter " + number(lambda0) +
                   " lies outside the bounds.");
  ContinuationOptions opt = o;
  opt.ds = std::clamp(o.ds, o.dsMin, o.dsMax);
  const auto began = std::chrono::steady_clock::now();
  Engine engine(sys, opt, static_cast<int>(start.y.rows()));
  ContinuationResult r = engine.run(start, lambda0, warn);
  r.stats.work.total = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  return r;
}

}  // namespace qv::numeric
