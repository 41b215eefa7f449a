#pragma once

#include "kivra/runtime/basis.hpp"

namespace kivra::runtime::records {

// Live values between commits: the window's wake and the subscriptions of its sources.
struct Live {
  std::shared_ptr<live::Wake> live_wake;
  std::shared_ptr<live::LiveToken> live_token;

  std::uint64_t live_refreshes = 0;

  // --- Live values between commits: the subscriptions of the mounted nodes' sources to this
  // window's wake (at most one per source), and whether the next frame must read the bindings
  // even without a wake.
  std::vector<Rc<live::Subscription>> live_subscriptions;
  bool live_refresh = false;

  // Drops the subscriptions marked inactive.
  void retain_live_subscriptions();
};

}  // namespace kivra::runtime::records
