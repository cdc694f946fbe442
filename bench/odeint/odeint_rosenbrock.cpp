// The example's stiff variant solved with Boost.Odeint's order-4 Rosenbrock
// method and its step controller, for bench_stiff_problems' comparison with
// ode23s. The Jacobian and df/dt are forward differences, as a user without
// an analytic Jacobian writes them. Only the model's rate equations are taken
// from quorvel_99.
//
//   qv_odeint_rosenbrock DIR RELTOL ABSTOL REPEATS
// reads Params.txt, States.txt and LD.txt from DIR, multiplies the transfer
// rates P8, P10, P13, P15, P30, P32, P35, P37 by 1000, integrates 0..240 h with
// steps of at most 1 h, REPEATS times, and prints one line: steps,
// f-evaluations, the best time in ms and the 12 end values.
//
// Built as C++17: odeint's Rosenbrock stepper uses uBLAS, whose storage calls
// std::allocator::construct, gone in C++20.
#include <boost/numeric/odeint.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "model/model.hpp"

namespace odeint = boost::numeric::odeint;
using Vector = boost::numeric::ublas::vector<double>;
using Matrix = boost::numeric::ublas::matrix<double>;

namespace {

std::vector<double> numbers(const std::string& path) {
  std::vector<double> v;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    for (double x; std::fscanf(f, "%lf", &x) == 1;) v.push_back(x);
    std::fclose(f);
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string dir = argv[1];
  const double relTol = std::atof(argv[2]);
  const double absTol = std::atof(argv[3]);
  const int repeats = std::max(1, std::atoi(argv[4]));
  std::vector<double> P = numbers(dir + "/Params.txt");
  const std::vector<double> y0 = numbers(dir + "/States.txt");
  const std::vector<double> ld = numbers(dir + "/LD.txt");  // time, light, time, light, ...
  if (P.size() < 50 || y0.size() != 12 || ld.size() < 2) return 1;
  for (int k : {8, 10, 13, 15, 30, 32, 35, 37}) P[std::size_t(k - 1)] *= 1000;
  const qv::model::ParameterTerms terms = qv::model::parameterTerms(P.data());
  auto light = [&](double t) {
    std::size_t k = 0;
    while (k + 3 < ld.size() && ld[k + 2] <= t) k += 2;
    return ld[k + 1];
  };
  long fevals = 0;
  double y[12], dy[12], yp[12], fp[12];
  auto eval = [&](const double* x, double t, double* out) {
    qv::model::derivatives(x, P.data(), terms, light(t), out);
    ++fevals;
  };
  auto f = [&](const Vector& x, Vector& dxdt, double t) {
    for (std::size_t i = 0; i < 12; ++i) y[i] = x[i];
    eval(y, t, dy);
    for (std::size_t i = 0; i < 12; ++i) dxdt[i] = dy[i];
  };
  const double sq = std::sqrt(std::numeric_limits<double>::epsilon());
  auto jac = [&](const Vector& x, Matrix& J, double t, Vector& dfdt) {
    for (std::size_t i = 0; i < 12; ++i) y[i] = x[i];
    eval(y, t, dy);
    for (std::size_t j = 0; j < 12; ++j) {
      std::copy(y, y + 12, yp);
      const double d = (y[j] + sq * std::max(std::abs(y[j]), absTol / relTol)) - y[j];
      yp[j] += d;
      eval(yp, t, fp);
      for (std::size_t i = 0; i < 12; ++i) J(i, j) = (fp[i] - dy[i]) / d;
    }
    const double dt = (t + sq * std::max(std::abs(t), 1.0)) - t;
    eval(y, t + dt, fp);
    for (std::size_t i = 0; i < 12; ++i) dfdt[i] = (fp[i] - dy[i]) / dt;
  };
  double best = 1e300;
  std::size_t steps = 0;
  long evalsPerSolve = 0;
  Vector x(12);
  for (int rep = 0; rep < repeats; ++rep) {
    for (std::size_t i = 0; i < 12; ++i) x[i] = y0[i];
    fevals = 0;
    const auto start = std::chrono::steady_clock::now();
    auto stepper = odeint::rosenbrock4_controller<odeint::rosenbrock4<double>>(absTol, relTol, 1.0);
    steps = odeint::integrate_adaptive(stepper, std::make_pair(f, jac), x, 0.0, 240.0, 0.01);
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    evalsPerSolve = fevals;
  }
  std::printf("%zu %ld %.4f", steps, evalsPerSolve, best);
  for (std::size_t i = 0; i < 12; ++i) std::printf(" %.17g", x[i]);
  std::printf("\n");
  return 0;
}
