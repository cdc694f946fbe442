// The run-state wrapper around the pure model.
#include "model/equations.hpp"

#include <algorithm>

#include "model/model.hpp"

namespace qv {

std::span<const double> LD(RunContext& ctx, double t) {
  const RunState& s = ctx.state;
  if (s.HAS_LD <= 0) return {};
  const std::size_t row = ctx.ldIdx.find(s.LD_DEF, t);
  return s.LD_DEF.row(row).subspan(1);
}

std::span<const double> TEMP(RunContext& ctx, double t) {
  const RunState& s = ctx.state;
  if (s.HAS_TEMP <= 0) return {};
  const std::size_t row = ctx.tempIdx.find(s.TEMP_DEF, t);
  return s.TEMP_DEF.row(row).subspan(1, 1);
}

void setTimeVaryingValues(RunContext& ctx, double t) {
  RunState& s = ctx.state;
  const auto ld = LD(ctx, t);
  s.LD_VAL.assign(ld.begin(), ld.end());
  const auto temp = TEMP(ctx, t);
  s.TEMP_VAL.assign(temp.begin(), temp.end());
  // Only the parameters the model has are built: values beyond them in
  // Params.txt are ignored and must not cost a copy per evaluation.
  const std::size_t n = std::min(s.PARAM_VALS.size(), static_cast<std::size_t>(model::kParams));
  // param_t's values, kept between evaluations so that an evaluation does not
  // scan every perturbation record of the run.
  if (!ctx.paramsInForce) ctx.paramsInForce.emplace(std::span<const double>(s.PARAM_VALS).first(n), s.PARAM_PET);
  const std::span<const double> P = ctx.paramsInForce->at(t);
  s.P.assign(P.begin(), P.end());
}

void computeOutputs(RunState& s, const double* y) {
  const double L = lightFactorL(s);
  for (std::size_t i = 0; i < s.OPREQUIRED.size(); ++i) {
    const double code = s.OPREQUIRED[i];
    if (model::isOutputCode(code))
      s.OUTPUT[i] = model::outputQuantity(static_cast<int>(code), y, s.P.data(), L);
  }
}

void equations(RunContext& ctx, double t, const numeric::Vec& y, numeric::Vec& dydt) {
  setTimeVaryingValues(ctx, t);
  RunState& s = ctx.state;
  dydt.resize(model::kStates);
  model::derivatives(y.data(), s.P.data(), lightFactorL(s), dydt.data());
  computeOutputs(s, y.data());
}

void equationsJacobian(RunContext& ctx, double t, const numeric::Vec& y, numeric::Mat& J) {
  setTimeVaryingValues(ctx, t);
  RunState& s = ctx.state;
  J.resize(model::kStates, model::kStates);
  model::jacobian(y.data(), s.P.data(), lightFactorL(s), J.data());
}

}  // namespace qv
