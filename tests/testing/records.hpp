// Small builders of the schedule tables and perturbation records for tests.
#pragma once

#include <initializer_list>
#include <vector>

#include "numeric/text/table.hpp"
#include "schedule/perturbations.hpp"

namespace qv::testing {

inline numeric::Table table(std::initializer_list<std::initializer_list<double>> rows) {
  numeric::Table t;
  for (auto r : rows) t.appendRow(std::vector<double>(r));
  return t;
}

inline ParamPerturbation pp(double param, double on, double off, double size, char type) {
  return {param, on, off, size, type};
}

inline StatePerturbation sp(double state, double time, double size, char type) {
  return {state, time, size, type};
}

}  // namespace qv::testing
