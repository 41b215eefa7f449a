#include "desktop/permission_guide.hpp"

#include <vector>

#include "base/file.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"

namespace tavrin::desktop::permission_guide {
namespace {

constexpr std::string_view kTarget = "tavrin::desktop::permission_guide";

// The privacy service a list's reset clears; none for the microphone.
std::optional<std::string_view> reset_service(PermissionList list) {
  switch (list) {
    case 1: return "Accessibility";
    case 2: return "AudioCapture";
    case 3: return "ScreenCapture";
    default: return std::nullopt;
  }
}

// The clean-up group of a list (0 accessibility, 1 system audio and screen recording) and its
// services.
std::optional<std::pair<std::size_t, std::vector<std::string>>> legacy_group(PermissionList list) {
  if (list == 1) return std::pair<std::size_t, std::vector<std::string>>{0, {"Accessibility"}};
  if (list == 2 || list == 3) return std::pair<std::size_t, std::vector<std::string>>{1, {"ScreenCapture", "AudioCapture"}};
  return std::nullopt;
}

void report(Completion& done, PermissionList list) {
  (void)done.sender.try_send(list);
  if (done.wake) done.wake();
}

// Runs the reset tool and waits for it; the outcome is only logged.
void run_reset_tool(const std::filesystem::path& tool, std::string_view service, std::string_view bundle_id) {
  auto child = base::process::start_piped({tool.string(), "reset", std::string(service), std::string(bundle_id)});
  if (!child) {
    BASE_WARN(kTarget, "could not run tccutil reset", {"error", child.error().alternate()}, {"service", service},
              {"bundle_id", bundle_id});
    return;
  }
  // Read standard error to its end before waiting, so a tool that says much never blocks on it.
  const auto said = base::file::read_all(child->err.get()).value_or(std::string());
  const int code = child->child.wait();
  if (code == 0) {
    BASE_INFO(kTarget, "cleared stale TCC permission entry", {"service", service}, {"bundle_id", bundle_id});
    return;
  }
  const std::string err = base::unicode::utf8_lossy(said);
  if (code == 64 || err.find("-10814") != std::string::npos || err.find("No such bundle identifier") != std::string::npos) {
    BASE_DEBUG(kTarget, "no TCC entry on disk to clear", {"service", service}, {"bundle_id", bundle_id});
    return;
  }
  const std::string trimmed(base::unicode::trim(err));
  if (code < 0) {
    // Ended by a signal: there is no exit code to give.
    BASE_WARN(kTarget, "tccutil reset did not succeed", {"service", service}, {"bundle_id", bundle_id}, {"stderr", trimmed});
  } else {
    BASE_WARN(kTarget, "tccutil reset did not succeed", {"service", service}, {"bundle_id", bundle_id}, {"code", code},
              {"stderr", trimmed});
  }
}

}  // namespace

Resets::Resets(ResetSystem system) : system_(std::move(system)) {}

std::string Resets::bundle_id() const {
  std::uint8_t buffer[256];
  const auto length = system_.running_bundle_id ? system_.running_bundle_id(buffer, sizeof buffer) : 0;
  const std::string_view id(reinterpret_cast<const char*>(buffer), length);
  if (length == 0 || !base::unicode::is_valid_utf8(id)) return std::string(kAppBundleId);
  return std::string(id);
}

void Resets::start_tcc_reset(PermissionList list, Completion done) const {
  const auto service = reset_service(list);
  // Nothing to reset: the microphone keeps no entry, and a system without the tool keeps none.
  if (!service || !system_.tool || system_.preview_run) {
    report(done, list);
    return;
  }
  auto thread = base::try_spawn("tavrin-tcc-reset", [tool = *system_.tool, list, service = std::string(*service),
                                                     id = bundle_id(), done = std::move(done)]() mutable {
    run_reset_tool(tool, service, id);
    report(done, list);
  });
  if (!thread) {
    BASE_WARN(kTarget, "could not start TCC permission reset", {"error", thread.error().alternate()},
              {"kind", static_cast<int>(list)});
    return;
  }
  thread->detach();
}

void Resets::tccutil_reset(std::string_view service, std::string_view bundle_id) const {
  if (system_.tool && !system_.preview_run) run_reset_tool(*system_.tool, service, bundle_id);
}

void Resets::start_legacy_tcc_cleanup(PermissionList list) {
  const auto group = legacy_group(list);
  if (!group || !system_.tool || system_.preview_run) return;
  auto& started = legacy_started_[group->first];
  if (started.exchange(true)) return;
  // No older identity of the app is known, so the thread has nothing to clear and ends at once;
  // it carries the group's services for when one is.
  auto thread = base::try_spawn("tavrin-tcc-legacy", [services = group->second] { (void)services; });
  if (!thread) {
    started.store(false);
    BASE_WARN(kTarget, "could not start legacy TCC cleanup", {"error", thread.error().alternate()});
    return;
  }
  ++legacy_threads_;
  thread->detach();
}

Resets& resets() {
  static Resets linux_resets(ResetSystem{});
  return linux_resets;
}

int guide_number(PermissionList list) {
  switch (list) {
    case 0: return 2;
    case 1: return 1;
    case 2: return 3;
    case 3: return 4;
    default: return 0;
  }
}

void open_guide(PermissionList list, const std::function<void(int)>& show_window) {
  resets().start_legacy_tcc_cleanup(list);
  if (show_window) show_window(guide_number(list));
}

void maybe_start_legacy_cleanup(std::uint8_t permission) {
  if (permission == 0) resets().start_legacy_tcc_cleanup(3);
  if (permission == 2) resets().start_legacy_tcc_cleanup(1);
}

}  // namespace tavrin::desktop::permission_guide
