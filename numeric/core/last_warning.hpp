// The last-warning record: the message and identifier of the most recent
// warning issued inside a library call. The caller owns it and passes it in.
#pragma once

#include <string>
#include <utility>

namespace qv::numeric {

class LastWarning {
 public:
  void set(std::string message, std::string identifier) {
    message_ = std::move(message);
    identifier_ = std::move(identifier);
    if (!identifier_.empty()) identified_ = true;
  }
  // lastwarn(''): an empty message clears message and identifier.
  void set(const std::string& message) {
    if (message.empty()) {
      message_.clear();
      identifier_.clear();
      identified_ = false;
    } else {
      message_ = message;
      identifier_.clear();
    }
  }
  void clear() { set(std::string()); }
  const std::string& message() const { return message_; }
  const std::string& identifier() const { return identifier_; }
  // True when a warning with an identifier was set since the record was last
  // cleared, even if a later warning without one replaced it.
  bool identifiedSinceCleared() const { return identified_; }

 private:
  std::string message_;
  std::string identifier_;
  bool identified_ = false;
};

}  // namespace qv::numeric
