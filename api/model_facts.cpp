// The model facts of the public interface: the output codes' names.
#include <string>
#include <vector>

#include "api/quorvel.hpp"
#include "model/model.hpp"

namespace quorvel {

// Puts the output codes into words for the public interface and checks at compile time that its
// counts equal the model's. columnName looks a code up in the list at code - 1, so the order of
// the names is the order of the codes.
static_assert(kParameterCount == qv::model::kParams);
static_assert(kStateCount == qv::model::kStates);
static_assert(kOutputCodeCount == qv::model::kOutputCodes);

const char* version() noexcept { return "0.1.0"; }

// Built once, on the first call; the reference stays valid for later calls.
const std::vector<std::string>& outputCodeNames() {
  // The "Meaning" column of docs/model.md, code by code.
  static const std::vector<std::string> kNames = {
      "state y1",
      "state y2",
      "state y3",
      "state y4",
      "state y5",
      "state y6",
      "state y7",
      "state y8",
      "state y9",
      "state y10",
      "source rate of y1",
      "total removal rate of y1",
      "production rate of y2 driven by y1",
      "source rate of y5",
      "total removal rate of y5",
      "production rate of y6 driven by y5",
      "net transfer y2 -> y3",
      "net transfer y3 -> y4",
      "removal rate of y4 (saturable plus first-order)",
      "net transfer y6 -> y7",
      "net transfer y7 -> y8",
      "removal rate of y8 (light-dependent saturable plus first-order)",
      "net binding into y9",
      "net transfer y9 -> y10",
      "state y11",
      "source rate of y11",
      "total removal rate of y11",
      "production rate of y2 driven by y11",
      "state y12",
      "source rate of y12",
      "total removal rate of y12",
      "production rate of y6 driven by y12",
  };
  return kNames;
}

std::string columnName(int code) {
  // Code 25 reads index 24, "state y11". The range check keeps 0 and negative codes from wrapping
  // round in the cast.
  if (code >= 1 && code <= kOutputCodeCount) return outputCodeNames()[static_cast<std::size_t>(code - 1)];
  return "code " + std::to_string(code) + " (zeros)";
}

// Without a console text of its own the error shows its message there too.
RunError::RunError(const std::string& message, std::string console)
    : std::runtime_error(message), console_(console.empty() ? message : std::move(console)) {}

}  // namespace quorvel
