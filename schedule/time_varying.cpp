// The light, temperature and parameters in force at a time.
#include "schedule/time_varying.hpp"

#include <algorithm>

#include "model/model.hpp"

namespace qv {

std::span<const double> LD(const TimeVaryingInputs& in, double t) {
  if (in.HAS_LD <= 0) return {};
  const std::size_t row = in.positions.ldIdx.find(in.LD_DEF, t);
  return in.LD_DEF.row(row).subspan(1);
}

std::span<const double> TEMP(const TimeVaryingInputs& in, double t) {
  if (in.HAS_TEMP <= 0) return {};
  const std::size_t row = in.positions.tempIdx.find(in.TEMP_DEF, t);
  return in.TEMP_DEF.row(row).subspan(1, 1);
}

void setTimeVaryingValues(const TimeVaryingInputs& in, double t) {
  const auto ld = LD(in, t);
  in.LD_VAL.assign(ld.begin(), ld.end());
  const auto temp = TEMP(in, t);
  in.TEMP_VAL.assign(temp.begin(), temp.end());
  // Only the parameters the model has are built: values beyond them in
  // Params.txt are ignored and must not cost a copy per evaluation.
  const std::size_t n = std::min(in.PARAM_VALS.size(), static_cast<std::size_t>(model::kParams));
  // Kept between evaluations, so that an evaluation does not scan every
  // perturbation record of the run.
  if (!in.paramsInForce)
    in.paramsInForce.emplace(std::span<const double>(in.PARAM_VALS).first(n), in.PARAM_PET);
  const std::span<const double> P = in.paramsInForce->at(t);
  in.P.assign(P.begin(), P.end());
}

}  // namespace qv
