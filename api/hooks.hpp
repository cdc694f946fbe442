// The two hooks of the program: after a run whose settings name an
// environment file, and the mode "final". Both take the model name and do
// nothing else.
#pragma once

#include <string>

namespace qv {

inline void DoCalculations(const std::string& /*modelname*/) {}
inline void final(const std::string& /*modelname*/) {}

}  // namespace qv
