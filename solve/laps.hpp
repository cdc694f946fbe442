// Spans of the limit-cycle search: the shortest seed span it accepts, and the
// reduction of a free-running cycle that runs several laps of its orbit to
// one lap.
#pragma once

#include <vector>

#include "numeric/bvp/bvp4c.hpp"

namespace qv {

// True when a and b print differently with "%f" (six decimals), as the
// result files write times: a span whose ends print alike cannot be told
// from no span by the next run that reads it.
bool printsApart(double a, double b);

// Throws one line naming the span when the seed's first and last times
// (finite, two or more) print alike with "%f"; a seed with fewer times or
// non-finite ones is left to the solver.
void checkSeedSpan(const std::vector<double>& times);

// How many laps the free-period cycle lc (x from a to a + T, the states in y)
// runs of a shorter cycle: the largest k >= 2 for which the orbit, shifted
// by T/k, lies on itself within the search's tolerance; 1 when there is
// none. Component j agrees when it is within AbsTol + RelTol max |y_j| (the
// options' tolerances) at every mesh time and T/k later, and a lap counts
// only when some component varies over it by more than ten times that (as
// the solver's test for a cycle collapsed to a steady state): a short shift
// along a smooth orbit moves it by little without being a lap. k is at most
// (points - 1) / 2, so that a lap spans two mesh intervals on average, and
// T/k must print apart from 0 with "%f". sys.f must not depend on t.
int lapsOf(const numeric::BvpSystem& sys, const numeric::BvpSolution& lc,
           const numeric::BvpOptions& options);

// The free-period cycle lc reduced to one lap when it runs several (lapsOf):
// the free-period problem solved again from its first lap (the mesh times
// before a + T/k and the state at a + T/k, period T/k), so that the times,
// the states and the period are those of the one lap's own collocation. lc
// is returned as it is when it runs one lap. Throws numeric::BvpError when
// that solve fails, issues a warning with an identifier, or ends on a period
// more than RelTol (relative) from T/k.
numeric::BvpSolution oneLap(const numeric::BvpSystem& sys, const numeric::BcFn& bc,
                            const numeric::BvpSolution& lc, const numeric::BvpOptions& options);

}  // namespace qv
