// Residual control and mesh refinement (Kierzenka & Shampine 2001).
//
// On interval i the residual r = S' - f(t, S), component j divided by
// max(|f_j(t, S)|, AbsTol/RelTol), is measured as sqrt(integral of |r|^2)
// over the interval by 5-point Lobatto quadrature (nodes 0, +-sqrt(3/7), +-1
// on [-1, 1], weights 32/45, 49/90, 1/10). r vanishes at the interval's ends;
// at the midpoint it is 3/(2h) Phi_i. An interval whose norm exceeds RelTol
// gets its midpoint, or two points at its thirds when the norm exceeds
// 100 RelTol; points are never removed.
#include <algorithm>
#include <cmath>
#include <utility>

#include "numeric/bvp/mesh.hpp"

namespace qv::numeric::bvp {
namespace {

// Interior Lobatto nodes as fractions of the interval, and their weights
// (times h); the midpoint's weight is (1/2) 32/45 = 16/45.
const double kLobattoLeft = 0.5 - 0.5 * std::sqrt(3.0 / 7.0);
const double kLobattoRight = 0.5 + 0.5 * std::sqrt(3.0 / 7.0);
constexpr double kLobattoWeight = 49.0 / 180.0;
constexpr double kMidWeight = 16.0 / 45.0;
constexpr double kTwoPoints = 100;  // norm / RelTol above which an interval gets two points

}  // namespace

void hermite(const Mesh& mesh, const Collocation& c, int i, double s, Vec& S, Vec* dS) {
  const double h = mesh.h(i);
  const double s2 = s * s, s3 = s2 * s;
  const auto y0 = c.Y.col(i), y1 = c.Y.col(i + 1);
  const auto f0 = c.fPlus.col(i), f1 = c.fMinus.col(i + 1);
  S = (2 * s3 - 3 * s2 + 1) * y0 + ((s3 - 2 * s2 + s) * h) * f0 + (3 * s2 - 2 * s3) * y1 +
      ((s3 - s2) * h) * f1;
  if (dS)
    *dS = ((6 * s2 - 6 * s) / h) * (y0 - y1) + (3 * s2 - 4 * s + 1) * f0 + (3 * s2 - 2 * s) * f1;
}

Vec residualNorms(const Problem& p, const Mesh& mesh, const Collocation& c) {
  const int n = p.n();
  const int N = mesh.intervals();
  // In the scaled time of a free period f and its floor scale by sigma, and
  // the integral over the mesh's x by 1 / sigma; the norm is that in time.
  const double sigma = c.scale;
  const double thresh = sigma * (p.settings().absTol / p.settings().relTol);
  Vec res(N), S(n), dS(n), fS(n);
  for (int i = 0; i < N; ++i) {
    const double h = mesh.h(i);
    double sum = 0;
    for (const double s : {kLobattoLeft, kLobattoRight}) {
      hermite(mesh, c, i, s, S, &dS);
      p.f(mesh.xAt(i) + s * h, S, fS);
      if (sigma != 1) fS *= sigma;
      if (!fS.allFinite())
        throw BvpError("bvp4c: the right-hand side is not finite (NaN or Inf) at t = " +
                       std::to_string(mesh.xAt(i) + s * h) + " between mesh points.");
      for (int j = 0; j < n; ++j) {
        const double r = (dS[j] - fS[j]) / std::max(std::abs(fS[j]), thresh);
        sum += kLobattoWeight * h * r * r;
      }
    }
    for (int j = 0; j < n; ++j) {
      const double r = 1.5 / h * c.Phi(j, i) / std::max(std::abs(c.fMid(j, i)), thresh);
      sum += kMidWeight * h * r * r;
    }
    res[i] = std::sqrt(sigma == 1 ? sum : sigma * sum);
  }
  return res;
}

std::vector<int> pointsToAdd(const Vec& res, double relTol) {
  std::vector<int> add(static_cast<std::size_t>(res.size()), 0);
  for (Eigen::Index i = 0; i < res.size(); ++i)
    if (res[i] > relTol) add[static_cast<std::size_t>(i)] = res[i] > kTwoPoints * relTol ? 2 : 1;
  return add;
}

void refineMesh(const Mesh& mesh, const Collocation& c, const std::vector<int>& add, Mesh& out,
                Collocation& next) {
  const int N = mesh.intervals();
  const Eigen::Index n = c.Y.rows();
  std::size_t points = mesh.x.size();
  for (const int a : add) points += static_cast<std::size_t>(a);
  const auto cols = static_cast<Eigen::Index>(points);
  Mesh m;
  m.x.reserve(points);
  m.leftLimit.reserve(points);
  Collocation r;
  r.Y.resize(n, cols);
  r.sizeValues(n, cols);
  r.scale = c.scale;
  Vec S(n);
  Eigen::Index col = 0;
  // Node k of the old mesh becomes column col: its values and f go along.
  const auto oldNode = [&](int k) {
    m.x.push_back(mesh.xAt(k));
    m.leftLimit.push_back(mesh.leftLimit[static_cast<std::size_t>(k)]);
    r.Y.col(col) = c.Y.col(k);
    r.fPlus.col(col) = c.fPlus.col(k);
    r.fMinus.col(col) = c.fMinus.col(k);
    r.nodeKnown[static_cast<std::size_t>(col)] = 1;
  };
  for (int i = 0; i < N; ++i) {
    oldNode(i);
    const int a = add[static_cast<std::size_t>(i)];
    if (a == 0) {
      r.yMid.col(col) = c.yMid.col(i);
      r.fMid.col(col) = c.fMid.col(i);
      r.Phi.col(col) = c.Phi.col(i);
      r.intervalKnown[static_cast<std::size_t>(col)] = 1;
    }
    ++col;
    for (int k = 1; k <= a; ++k) {
      const double s = static_cast<double>(k) / (a + 1);
      hermite(mesh, c, i, s, S);
      m.x.push_back(mesh.xAt(i) + s * mesh.h(i));
      m.leftLimit.push_back(0);
      r.Y.col(col++) = S;
    }
  }
  oldNode(N);
  out = std::move(m);
  next = std::move(r);
}

void interpolateLinear(const std::vector<double>& x, const Mat& Y, const std::vector<double>& to,
                       Mat& out) {
  out.resize(Y.rows(), static_cast<Eigen::Index>(to.size()));
  std::size_t j = 0;
  for (std::size_t k = 0; k < to.size(); ++k) {
    while (j + 2 < x.size() && x[j + 1] < to[k]) ++j;
    const double w = std::clamp((to[k] - x[j]) / (x[j + 1] - x[j]), 0.0, 1.0);
    const auto jj = static_cast<Eigen::Index>(j);
    out.col(static_cast<Eigen::Index>(k)) = (1 - w) * Y.col(jj) + w * Y.col(jj + 1);
  }
}

}  // namespace qv::numeric::bvp
