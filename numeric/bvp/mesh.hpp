// The residual estimate and the mesh refinement between Newton solves, and
// linear interpolation onto another mesh. Internal to numeric/bvp.
#pragma once

#include <vector>

#include "numeric/bvp/collocation.hpp"

namespace qv::numeric::bvp {

// Scaled residual norm of every interval (after a converged Newton).
Vec residualNorms(const Problem& p, const Mesh& mesh, const Collocation& c);

// S and S' at x_i + s h_i on interval i.
void hermite(const Mesh& mesh, const Collocation& c, int i, double s, Vec& S, Vec* dS = nullptr);

// Points to add per interval: 0, 1 or 2 from the residual norms.
std::vector<int> pointsToAdd(const Vec& res, double relTol);

// The mesh with add[i] equally spaced points inserted into interval i, and
// the values there from S (out and next may be mesh and c themselves).
// Switch marks move with their nodes. next.Y holds the values on the new
// mesh; f at the old nodes and the midpoint values of the intervals not
// refined are carried over and marked known.
void refineMesh(const Mesh& mesh, const Collocation& c, const std::vector<int>& add, Mesh& out,
                Collocation& next);

// Values at the times of `to` by linear interpolation of (x, Y); x increasing
// and spanning them.
void interpolateLinear(const std::vector<double>& x, const Mat& Y, const std::vector<double>& to,
                       Mat& out);

}  // namespace qv::numeric::bvp
