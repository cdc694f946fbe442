// Fuzz target: the reader of <model>.pmpt, then the parameters in force at a
// few times.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fuzz/fuzz_input.hpp"
#include "schedule/params_in_force.hpp"
#include "schedule/perturbations.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = qv::fuzz::writeInput("clock.pmpt", data, size);
  try {
    const qv::ParamPerturbationFile pmpt = qv::ReadParamPerturbations(path, 50);
    qv::fuzz::require(std::is_sorted(pmpt.perturbedParams.begin(), pmpt.perturbedParams.end()),
                      "perturbed parameters ascend");
    for (const auto& r : pmpt.records)
      qv::fuzz::require(r.param >= 1 && r.param <= 50 && !std::isnan(r.on) && !std::isnan(r.off),
                        "records name a parameter and have on and off times");
    // The kept vector gives param_t's values, bit for bit, in any order of times.
    std::vector<double> base(50, 1.0);
    std::vector<double> P(50);
    qv::ParamsInForce kept(base, pmpt.records);
    for (double t : {0.0, 10.0, 1e300, -1e300, 5.0, 24.0, 0.0, 1.5, 100.0, -0.0}) {
      qv::param_t(base, pmpt.records, t, P);
      const auto got = kept.at(t);
      qv::fuzz::require(std::memcmp(got.data(), P.data(), 50 * sizeof(double)) == 0,
                        "the kept parameters equal param_t's");
    }
  } catch (const std::exception& e) {
    qv::fuzz::require(qv::fuzz::isOneCleanLine(e.what()), "the message is one clean line");
  }
  return 0;
}
