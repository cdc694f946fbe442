// The light, temperature and parameters in force at a time.
#include "schedule/time_varying.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Finite and strictly ascending times in column 1: then the row in force at t
// is the last one whose time is not after t, whatever the calls before.
bool strictlyAscending(const numeric::Table& def) {
  for (std::size_t r = 0; r < def.rows(); ++r) {
    if (!std::isfinite(def(r, 0))) return false;
    if (r > 0 && !(def(r - 1, 0) < def(r, 0))) return false;
  }
  return true;
}

void prepare(const TimeVaryingInputs& in, SchedulePositions& pos) {
  pos.prepared = true;
  pos.keepsSpans = (in.HAS_LD <= 0 || strictlyAscending(in.LD_DEF)) &&
                   (in.HAS_TEMP <= 0 || strictlyAscending(in.TEMP_DEF));
}

// Narrows [from, until) to the span of the schedule row in force at t.
void narrowToRow(const numeric::Table& def, std::size_t row, double& from, double& until) {
  if (row > 0) from = std::max(from, def(row, 0));
  if (row + 1 < def.rows()) until = std::min(until, def(row + 1, 0));
}

}  // namespace

void rebuildTimeVaryingValues(const TimeVaryingInputs& in, double t) {
  SchedulePositions& pos = in.positions;
  if (!pos.prepared) prepare(in, pos);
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
  // Most switches are the light's: P then keeps its values, and what is
  // computed from them (the model's terms) stays valid.
  const bool same = in.P.size() == P.size() && (P.empty() || std::memcmp(in.P.data(), P.data(), P.size_bytes()) == 0);
  if (!same) {
    in.P.assign(P.begin(), P.end());
    ++pos.parameterSets;
  }
  ++pos.rebuilds;

  pos.from = 0;
  pos.until = 0;  // nothing is kept unless a span is found below
  if (!pos.keepsSpans || std::isnan(t)) return;
  double from = -kInf, until = kInf;
  if (in.HAS_LD > 0) narrowToRow(in.LD_DEF, pos.ldIdx.position(), from, until);
  if (in.HAS_TEMP > 0) narrowToRow(in.TEMP_DEF, pos.tempIdx.position(), from, until);
  const std::span<const double> switches = in.paramsInForce->switchTimes();
  const auto next = std::upper_bound(switches.begin(), switches.end(), t);
  if (next != switches.end()) until = std::min(until, *next);
  if (next != switches.begin()) from = std::max(from, *(next - 1));
  pos.from = from;
  pos.until = until;
}

}  // namespace qv
