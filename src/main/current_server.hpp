// The address in force, shared by the event handler, which replaces it, and
// the navigation policy, which compares against it. Each side holds the lock
// only for a copy, a store or a comparison.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ossaria {

class CurrentServer {
 public:
  explicit CurrentServer(std::optional<std::string> address) : address_(std::move(address)) {}

  std::optional<std::string> copy() const {
    const std::lock_guard lock(mutex_);
    return address_;
  }

  void store(std::string address) {
    const std::lock_guard lock(mutex_);
    address_ = std::move(address);
  }

  // True exactly when an address is in force and equals `origin` byte for byte.
  bool holds(std::string_view origin) const {
    const std::lock_guard lock(mutex_);
    return address_ && *address_ == origin;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> address_;
};

}  // namespace ossaria
