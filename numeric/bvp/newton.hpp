// The damped Newton iteration on the collocation equations of one mesh.
// Internal to numeric/bvp.
#pragma once

#include <memory>

#include "numeric/bvp/block_lu.hpp"
#include "numeric/bvp/collocation.hpp"

namespace qv::numeric::bvp {

// How a Newton iteration ended.
enum class NewtonEnd {
  kConverged,  // equations met well within the tolerance
  kFailed,     // out of iterations or Jacobians, or stalled after some contraction
  kHopeless,   // stalled with its Newton steps never below a tenth of the first
};

// What the Newton iterations of one solve share from mesh to mesh: the
// factorization's storage and the trial iterate (their pages stay touched).
struct NewtonWorkspace {
  std::unique_ptr<StructuredLu> structured;
  Collocation trial;
};

// Damped Newton on the mesh from c.Y (and c.scale); on return c holds the
// last iterate. Throws BvpError for a singular Jacobian or values that stay
// non-finite.
NewtonEnd solveNewton(const Problem& p, const Mesh& mesh, Collocation& c, NewtonWorkspace& work);

}  // namespace qv::numeric::bvp
