// The boundary-value method as the registry of methods lists it.
#pragma once

#include <string_view>

namespace qv::numeric {

struct BvpMethodEntry {
  std::string_view name;
  std::string_view description;  // one line
};

// "bvp4c": collocation with the three-stage Lobatto IIIA formula.
const BvpMethodEntry& bvp4cEntry();

}  // namespace qv::numeric
