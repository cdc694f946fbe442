// The light, temperature and parameters in force at a time.
#include "schedule/time_varying.hpp"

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
  in.P.resize(in.PARAM_VALS.size());
  param_t(in.PARAM_VALS, in.PARAM_PET, t, in.P);
}

}  // namespace qv
