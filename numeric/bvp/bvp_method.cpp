// The registry entry of the boundary-value method.
#include "numeric/bvp/bvp_method.hpp"

namespace qv::numeric {

const BvpMethodEntry& bvp4cEntry() {
  static constexpr BvpMethodEntry kEntry{
      "bvp4c", "boundary-value problems by collocation with the three-stage Lobatto IIIA formula"};
  return kEntry;
}

}  // namespace qv::numeric
