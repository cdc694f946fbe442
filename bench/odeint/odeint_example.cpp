// The example run written plainly with Boost.Odeint's Dormand-Prince 5(4)
// pair and C's fprintf, for comparison with quorvel_99 as a whole process:
// reads Params.txt, States.txt, LD.txt and clock.ops from the working
// directory, integrates 0..240 h at relt 1e-6, abst 1e-9 and steps of at most
// 1 h, and writes Time.txt, Data.txt and LD.txt with one row per step. Only
// the model's rate equations are taken from quorvel_99.
#include <boost/numeric/odeint.hpp>

#include <array>
#include <cstdio>
#include <vector>

#include "model/model.hpp"

namespace odeint = boost::numeric::odeint;
using State = std::array<double, 12>;

namespace {

std::vector<double> numbers(const char* path) {
  std::vector<double> v;
  if (FILE* f = std::fopen(path, "r")) {
    for (double x; std::fscanf(f, "%lf", &x) == 1;) v.push_back(x);
    std::fclose(f);
  }
  return v;
}

}  // namespace

int main() {
  const std::vector<double> P = numbers("Params.txt");
  const std::vector<double> y0 = numbers("States.txt");
  const std::vector<double> ld = numbers("LD.txt");  // time, light, time, light, ...
  const std::vector<double> ops = numbers("clock.ops");
  if (P.size() < 50 || y0.size() != 12 || ld.size() < 2) return 1;
  const qv::model::ParameterTerms terms = qv::model::parameterTerms(P.data());
  auto light = [&](double t) {
    std::size_t k = 0;
    while (k + 3 < ld.size() && ld[k + 2] <= t) k += 2;
    return ld[k + 1];
  };
  auto rhs = [&](const State& y, State& dydt, double t) {
    qv::model::derivatives(y.data(), P.data(), terms, light(t), dydt.data());
  };
  FILE* time = std::fopen("Time.txt", "w");
  FILE* data = std::fopen("Data.txt", "w");
  FILE* lightFile = std::fopen("LD.txt", "w");
  auto observe = [&](const State& y, double t) {
    std::fprintf(time, "%f\n", t);
    for (double c : ops) std::fprintf(data, "%f\t", c <= 10 ? y[static_cast<std::size_t>(c) - 1] : c == 25 ? y[10] : y[11]);
    std::fprintf(data, "\n");
    std::fprintf(lightFile, "%f\t\n", light(t));
  };
  State y;
  for (std::size_t k = 0; k < 12; ++k) y[k] = y0[k];
  auto stepper = odeint::make_controlled(1e-9, 1e-6, 1.0, odeint::runge_kutta_dopri5<State>());
  odeint::integrate_adaptive(stepper, rhs, y, 0.0, 240.0, 0.01, observe);
  std::fclose(time);
  std::fclose(data);
  std::fclose(lightFile);
  return 0;
}
