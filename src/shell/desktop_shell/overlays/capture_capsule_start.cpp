#include "desktop_shell/overlays/capture_capsule_start.hpp"

#include "app_settings/apply.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "capture_host/screen_access.hpp"
#include "desktop_shell/control/developer_channel.hpp"
#include "desktop_shell/window/windows.hpp"
#include "recognition/requests.hpp"

namespace tavrin::desktop_shell::inline overlays {

namespace {

namespace capsule = kivra_ui::capture_capsule;

constexpr const char* kCapsuleLinkLog = "tavrin::macos_kivra";

const char* request_name(capture_host::CaptureRequest::Kind kind) {
  using K = capture_host::CaptureRequest::Kind;
  switch (kind) {
    case K::annotate: return "annotate";
    case K::target: return "target";
    case K::discard: return "discard";
    case K::paste_latest: return "paste";
    case K::inspect_latest: return "inspect";
  }
  return "unknown";
}

// The capture host learns of the capsule through its sink: the ink overlay's pen changes become
// the capsule's pen updates, and a held capture shortcut its choosing.
struct CapsuleHandleSink final : capture_host::sink::CapsuleSink {
  explicit CapsuleHandleSink(capsule::CapsuleHandle handle) : handle(std::move(handle)) {}
  void pen(bool on) override {
    auto target = handle;
    capsule::feed::post(target, capsule::CapsuleUpdate::pen(on ? 1 : 0));
  }
  void choose() override {
    auto target = handle;
    capsule::feed::post(target, capsule::CapsuleUpdate::of(capsule::CapsuleUpdate::Kind::choose));
  }
  capsule::CapsuleHandle handle;
};

}  // namespace

std::function<base::Result<void>(const capture_host::CaptureRequest&)> capsule_capture_link(
    base::Sender<recognition::ListenerRequest> listener) {
  // The capsule's commands go to the listener, which owns the capture host, without waiting for
  // its answer: the host's progress reaches the capsule through the feed.
  return [listener = std::move(listener)](const capture_host::CaptureRequest& request) mutable -> base::Result<void> {
    auto [reply, answer] = base::oneshot<std::expected<capture_host::CaptureReport, recognition::CodedError>>();
    if (auto sent = listener.try_send(recognition::request::Capture{request, std::move(reply)}); !sent)
      return std::unexpected(base::Report("could not reach the listener: its queue is full or closed"));
    // A refusal (a paste with no written capture, a request the listener dropped) is logged, so
    // that a press that did nothing says why.
    auto waiter = base::try_spawn("capsule-answer", [answer = std::move(answer), kind = request.kind]() mutable {
      const auto got = answer.recv();
      if (got && *got) return;
      BASE_WARN(kCapsuleLinkLog, "the capture host refused the capsule's request", {"request", request_name(kind)},
                {"error", got ? got->error().message : std::string("the listener dropped it")});
    });
    if (waiter) waiter->detach();
    return {};
  };
}

capsule::CaptureCapsule start_capture_capsule(kivra::app::App& app, const ShellHandle& shell,
                                              std::shared_ptr<capture_host::PenAndInk> pen_and_ink) {
  capsule::StartHooks hooks;
  hooks.pen_and_ink = pen_and_ink;
  hooks.show_overlays = [] { return app_settings::show_overlays_in_recordings(); };
  hooks.make_ink = [pen_and_ink](kivra::app::App& in, bool show) {
    return create_ink_overlay(in, show, pen_and_ink).handle;
  };
  hooks.register_sink = [pen_and_ink](const capsule::CapsuleHandle& handle) {
    (void)publish_capsule_sink(*pen_and_ink, std::make_shared<CapsuleHandleSink>(handle));
  };
  // A screen access the developer channel stands in answers the watch too, not the display.
  if (test_screen_access_named()) hooks.screen_capture_usable = [] { return capture_host::screen_access::preflight(); };
  auto started = capsule::feed::start(app, std::move(hooks));

  capsule::feed::ShellLink link;
  if (shell.listener) link.capture = capsule_capture_link(*shell.listener);
  link.relaunch = [app = shell.app] {
    if (!schedule_installed_relaunch()) return false;
    app.quit();
    return true;
  };
  capsule::feed::register_shell(std::move(link));
  return started;
}

OverlayCaptureGroup capture_overlays(const capsule::CaptureCapsule& started) {
  return OverlayCaptureGroup{{started.capsule, started.picker.overlay, started.ink}, started.show_overlays};
}

}  // namespace tavrin::desktop_shell::overlays
