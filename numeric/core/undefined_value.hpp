// The undefined-value error: a step needs a value that was never set.
#pragma once

#include <stdexcept>
#include <string>

namespace qv::numeric {

class UndefinedValueError : public std::runtime_error {
 public:
  // name: the value, detail: why it is missing (one line, no final period).
  UndefinedValueError(const std::string& name, const std::string& detail)
      : std::runtime_error("Undefined value \"" + name + "\": " + detail + ".") {}
};

}  // namespace qv::numeric
