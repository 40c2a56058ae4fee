#pragma once

// The files the loopback media server may serve, collected as commands return or the
// user picks them. Safe to use from any thread.

#include <mutex>
#include <string>
#include <unordered_set>

#include "corvantis/desktop/platform.hpp"

namespace corvantis::desktop {

class MediaAllowList final : public MediaAccess {
 public:
  void allow(const std::string& path) override;
  bool is_allowed(const std::string& path) const override;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> paths_;
};

}  // namespace corvantis::desktop
