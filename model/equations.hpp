// The model as the solvers see it: the derivatives, their Jacobian and the
// recordable output quantities at a state, given the parameter vector and the
// light values in force at the evaluation's time. The caller brings those to
// the time (the schedules and perturbations live above the model); nothing
// here keeps or changes any value of the run.
#pragma once

#include <span>

#include "model/model.hpp"
#include "numeric/core/types.hpp"

namespace qv {

// What an evaluation reads besides the state: P and LD_VAL in force at its t,
// and the terms of that P when the caller keeps them (else they are computed).
struct ModelInputs {
  std::span<const double> P;       // at least 50 values
  std::span<const double> LD_VAL;  // empty without a light schedule
  const model::ParameterTerms* terms = nullptr;
};

// L of the light factor: the first light value, 0 (darkness) without a schedule.
inline double lightFactorL(std::span<const double> LD_VAL) { return LD_VAL.empty() ? 0.0 : LD_VAL[0]; }

// dydt.resize(12), out of line: the solvers pass vectors of that size.
void sizeForStates(numeric::Vec& dydt);

// One evaluation of the model at y (inline: it runs for every evaluation).
inline void equations(const ModelInputs& in, const numeric::Vec& y, numeric::Vec& dydt) {
  if (dydt.size() != model::kStates) [[unlikely]]
    sizeForStates(dydt);
  const double L = lightFactorL(in.LD_VAL);
  if (in.terms)
    model::derivatives(y.data(), in.P.data(), *in.terms, L, dydt.data());
  else
    model::derivatives(y.data(), in.P.data(), L, dydt.data());
}

// d equations / d y at y.
void equationsJacobian(const ModelInputs& in, const numeric::Vec& y, numeric::Mat& J);

// OUTPUT(i) := quantity of code OPREQUIRED(i) at y; rows whose code is not
// 1..32 are left unchanged. OUTPUT has the length of OPREQUIRED.
void computeOutputs(std::span<const double> OPREQUIRED, const ModelInputs& in, const double* y,
                    std::span<double> OUTPUT);

}  // namespace qv
