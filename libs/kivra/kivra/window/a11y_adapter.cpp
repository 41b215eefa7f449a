#include "kivra/window/a11y_adapter.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/unicode_text.hpp"
#include "kivra/a11y/actions.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/window/a11y_atspi.hpp"

namespace kivra::a11y {

namespace {

void diagnostic(const std::string& line) {
  std::fprintf(stderr, "kivra: a11y %s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

void request_action(Shared& shared, ActionRequest request) {
  {
    auto guard = shared.lock.try_lock_unpoisoned();
    if (guard.held()) shared.pending.push_back(std::move(request));
  }
  if (shared.wake) shared.wake();
}

void request_tree(Shared& shared) {
  {
    auto guard = shared.lock.try_lock_unpoisoned();
    if (guard.held()) shared.requested = true;
  }
  if (shared.wake) shared.wake();
}

void request_deactivation(Shared& shared) {
  {
    auto guard = shared.lock.try_lock_unpoisoned();
    if (guard.held()) shared.deactivated = true;
  }
  if (shared.wake) shared.wake();
}

Taken AccessibilityLink::take() {
  auto guard = shared_->lock.try_lock_unpoisoned();
  if (!guard.held()) return {};
  Taken taken{std::exchange(shared_->pending, {}), std::exchange(shared_->requested, false),
              std::exchange(shared_->deactivated, false)};
  return taken;
}

std::optional<std::pair<std::unique_ptr<Adapter>, AccessibilityLink>> Adapter::with_backend(const MakeBackend& make,
                                                                                           std::function<void()> wake) {
  auto shared = std::make_shared<Shared>();
  shared->wake = std::move(wake);
  std::unique_ptr<Backend> backend = make(shared);
  if (!backend) return std::nullopt;
  return std::pair{std::unique_ptr<Adapter>(new Adapter(std::move(backend))), AccessibilityLink(std::move(shared))};
}

std::optional<std::pair<std::unique_ptr<Adapter>, AccessibilityLink>> Adapter::create(const View& view,
                                                                                     std::function<void()> wake) {
  return with_backend([&](std::shared_ptr<Shared> shared) { return atspi::backend(view, std::move(shared)); },
                      std::move(wake));
}

void send_update(runtime::RuntimeCore& runtime, Adapter& adapter, AccessibilityLink& link) {
  if (link.state == AccessibilityLink::kNoLink) return;
  // A fresh link has never been serviced: whatever tree the runtime holds is not the platform's.
  if (std::exchange(link.state, AccessibilityLink::kServiced) == AccessibilityLink::kFresh) runtime.drop_accessibility();
  const bool timed = log();
  const auto started = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  std::optional<TreeUpdate> update = runtime.accessibility_tree();
  if (!update) return;
  if (timed) {
    const auto took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
    diagnostic("update: " + std::to_string(update->nodes.size()) + " nodes in " +
               std::to_string(static_cast<long long>(std::llround(took))) + " us");
  }
  adapter.send(*update);
}

std::size_t service(runtime::RuntimeCore& runtime, Adapter* adapter, AccessibilityLink& link, std::string_view name,
                    bool update_now) {
  if (adapter == nullptr || link.state == AccessibilityLink::kNoLink) return 0;
  if (std::exchange(link.state, AccessibilityLink::kServiced) == AccessibilityLink::kFresh) runtime.drop_accessibility();
  Taken taken = link.take();
  if (taken.deactivated) runtime.drop_accessibility();
  if (taken.requested) runtime.activate_accessibility(std::string(name));
  const bool on = log();
  const std::string quoted = on ? base::unicode::debug_quoted(name) : std::string();
  if (on && (taken.requested || taken.deactivated)) {
    diagnostic(quoted + ": " + (taken.requested ? "activated" : "deactivated"));
  }
  std::size_t queued = 0;
  for (const ActionRequest& request : taken.requests) {
    const bool ok = runtime.run_a11y_action(request);
    queued += ok ? 1 : 0;
    if (on) {
      diagnostic(quoted + ": " + (ok ? "queued" : "refused") + " on " + action_name(request.action) + " NodeId(" +
                 std::to_string(request.target) + ")");
    }
  }
  if (update_now) send_update(runtime, *adapter, link);
  return queued;
}

}  // namespace kivra::a11y
