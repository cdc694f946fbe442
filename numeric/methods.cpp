// The registry of methods.
#include "numeric/methods.hpp"

#include <array>

#include "numeric/steppers.hpp"

namespace qv::numeric {

namespace {

constexpr std::array<MethodInfo, 8> kMethods = {{
    {"ode45", MethodKind::kInitialValue, &makeOde45},
    {"ode23", MethodKind::kInitialValue, &makeOde23},
    {"ode113", MethodKind::kInitialValue, &makeOde113},
    {"ode15s", MethodKind::kInitialValue, &makeOde15s},
    {"ode23s", MethodKind::kInitialValue, &makeOde23s},
    {"ode23t", MethodKind::kInitialValue, &makeOde23t},
    {"ode23tb", MethodKind::kInitialValue, &makeOde23tb},
    {"bvp4c", MethodKind::kBoundaryValue, nullptr},
}};

}  // namespace

std::span<const MethodInfo> methods() { return kMethods; }

const MethodInfo* findMethod(std::string_view name) {
  for (const MethodInfo& m : kMethods)
    if (m.name == name) return &m;
  return nullptr;
}

std::string methodList() {
  std::string list;
  for (const MethodInfo& m : kMethods) {
    if (!list.empty()) list += ", ";
    list += m.name;
  }
  return list;
}

}  // namespace qv::numeric
