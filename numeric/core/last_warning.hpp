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
  }
  // lastwarn(''): an empty message clears message and identifier.
  void set(const std::string& message) {
    if (message.empty()) {
      message_.clear();
      identifier_.clear();
    } else {
      message_ = message;
      identifier_.clear();
    }
  }
  void clear() { set(std::string()); }
  const std::string& message() const { return message_; }
  const std::string& identifier() const { return identifier_; }

 private:
  std::string message_;
  std::string identifier_;
};

}  // namespace qv::numeric
