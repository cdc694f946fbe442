// bvp4c with the choices the tests and benchmarks make: the Newton matrix's
// factorization and the mesh ceiling. Internal to numeric/bvp.
#pragma once

#include "numeric/bvp/bvp4c.hpp"
#include "numeric/bvp/problem.hpp"

namespace qv::numeric::bvp {

BvpSolution solve(const BvpSystem& f, const BcFn& bc, const BvpSolution& guess,
                  const BvpOptions& options, LastWarning* warn, LinearSolve linearSolve,
                  double ceiling = static_cast<double>(kBvpMaxMeshPoints));

}  // namespace qv::numeric::bvp
