#include "kivra_ui/capture_capsule/overlay.hpp"

#include <chrono>
#include <cmath>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "capture_host/capture_host.hpp"
#include "capture_host/progress.hpp"
#include "capture_host/screen_access.hpp"
#include "feedback/feedback.hpp"
#include "kivra/el/el.hpp"
#include "kivra/image/image.hpp"
#include "kivra/overlay_host/backdrop.hpp"
#include "kivra/overlay_host/host.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/capture_capsule/feed/feed.hpp"
#include "kivra_ui/capture_capsule/feed/permission_watch.hpp"
#include "kivra_ui/capture_capsule/regions.hpp"
#include "kivra_ui/capture_capsule/trace.hpp"
#include "kivra_ui/capture_capsule/view.hpp"
#include "kivra_ui/overlays/instances.hpp"
#include "marvex_capture/capture/platform.hpp"

namespace tavrin::kivra_ui::capture_capsule {

namespace {

constexpr const char* kTarget = "tavrin::kivra_ui::capture_capsule";
using Tag = CapsuleAction::Tag;

base::Result<std::jthread> spawn_with(const StartHooks& hooks, std::string name,
                                      std::function<void(std::stop_token)> body) {
  if (hooks.spawn) return hooks.spawn(std::move(name), std::move(body));
  return base::try_spawn(std::move(name), std::move(body));
}

// What the capsule does to its own overlay, the picker and the capture host.
OverlayLink link_of(CapsuleHandle overlay, picker::Picker picker, std::shared_ptr<capture_host::PenAndInk> pen_and_ink) {
  OverlayLink link;
  link.show = [overlay](bool on) mutable { on ? overlay.show() : overlay.hide(); };
  link.place = [overlay]() mutable {
    overlay.set_screen(kivra::overlay::placement::Pointer{});
    overlay.place(kivra::overlay::placement::Anchored{1, false, 14, 0});
  };
  // The capsule takes the pointer only over what it draws (its buttons): while choosing, a press
  // beside the pill reaches the picker below and the chips stay pressable; while recording, it
  // reaches the window below, and the capture records it.
  link.selecting = [overlay](bool) mutable { overlay.set_input(2); };
  link.picker_target = [picker](std::uint8_t target) mutable { picker::request(picker.overlay, target); };
  link.register_choosing_route = [overlay, pen_and_ink]() {
    return register_choosing_route(pen_and_ink,
                                   [overlay](CapsuleUpdate update) mutable { feed::post(overlay, std::move(update)); });
  };
  link.publish_geometry = [pen_and_ink](bool visible, const surface::Rect& rect) {
    std::optional<capture_host::CapsuleArea> area;
    if (visible) area = capture_host::CapsuleArea{rect.x, rect.y, rect.width, rect.height};
    auto& capsule = pen_and_ink->capsule;
    const auto before = capsule.area();
    const bool same = before.has_value() == area.has_value() &&
                      (!area || (before->x == area->x && before->y == area->y && before->width == area->width &&
                                 before->height == area->height));
    if (same) return;
    capsule.set_area(area);
    capsule.changed();
  };
  return link;
}

// The app's image cache: one for the process, so that every overlay shares its decodes. It is
// never destroyed, since its workers may still be decoding while the process exits.
kivra::image::ImageCache& image_cache() {
  static auto* cache = new kivra::image::ImageCache([] {});
  return *cache;
}

// The thumbnail as the capsule draws it: the image's level 0, premultiplied.
std::optional<feed::Image> decode_thumbnail(const std::vector<std::uint8_t>& bytes) {
  const kivra::image::Image image = image_cache().load(bytes);
  if (!image.wait()) return std::nullopt;
  const auto decoded = image.decoded();
  const kivra::image::Mip& level = decoded->mips.front();
  return feed::Image{level.width, level.height, level.bytes};
}

// The Linux sound for each of the capsule's feedback cues: 5 start, 6 stop, 4 cancel, 0 error.
feedback::FeedbackCue sound_of(std::uint8_t cue) {
  switch (cue) {
    case 5: return feedback::FeedbackCue::Start;
    case 6: return feedback::FeedbackCue::Stop;
    case 4: return feedback::FeedbackCue::Cancel;
    default: return feedback::FeedbackCue::Error;
  }
}

}  // namespace

namespace {

// Removes the route when the capsule stops choosing.
struct ChoosingRoute {
  explicit ChoosingRoute(std::shared_ptr<capture_host::PenAndInk> shared) : pen_and_ink(std::move(shared)) {}
  ChoosingRoute(const ChoosingRoute&) = delete;
  ChoosingRoute& operator=(const ChoosingRoute&) = delete;
  ~ChoosingRoute() { pen_and_ink->pen.remove_key_handler(); }
  std::shared_ptr<capture_host::PenAndInk> pen_and_ink;
};

}  // namespace

std::shared_ptr<void> register_choosing_route(std::shared_ptr<capture_host::PenAndInk> pen_and_ink,
                                              std::function<void(CapsuleUpdate)> post) {
  // The capture keys' handler of the pen is the one route the listener calls: code 1 is Escape,
  // code 0 the capture shortcut.
  pen_and_ink->pen.register_key_handler([post = std::move(post)](std::uint8_t code) {
    post(CapsuleUpdate::of(code == 1 ? CapsuleUpdate::Kind::cancel_choice : CapsuleUpdate::Kind::confirm_choice));
  });
  return std::make_shared<ChoosingRoute>(std::move(pen_and_ink));
}

kivra::overlay::OverlayConfig<CapsuleScene> overlay_config(bool show_overlays) {
  auto c = overlays::with_scene<CapsuleScene>(overlays::capture_capsule_overlay(show_overlays));
  // The capsule opens its window when a capture first shows it.
  c.prewarm = false;
  c.interactive = true;
  c.view = [](CapsuleScene& scene) { return view::build(scene, view::current_context()); };
  c.on_tick = [](CapsuleScene& scene, kivra::el::tx::Tx& tx, double now) { return step(scene, tx, now); };
  c.on_presented = trace::present_hook();
  // The capsule draws with the faces it measures with.
  c.text = shared_text_system();
  return c;
}

CapsuleHandle open_overlay(kivra::app::App& app, const picker::Picker& picker, bool show_overlays,
                            const StartHooks& hooks, std::shared_ptr<std::jthread>* meter_thread) {
  auto c = overlay_config(show_overlays);
  CapsuleScene scene;
  scene.processing_glyphs = processing_glyphs();
  scene.surface.shortcut_keys = view::capture_shortcut_keys;
  scene.play_cue = [](std::uint8_t cue) { feedback::play(sound_of(feedback_cue(cue))); };
  auto pen_and_ink = hooks.pen_and_ink ? hooks.pen_and_ink : std::make_shared<capture_host::PenAndInk>();
  scene.action_sink = feed::action_sink(picker, pen_and_ink);
  // Without its thread the capsule still works; only its dot, spinner and glow stand still. The
  // owner stops and joins it at shutdown.
  auto meter = std::make_shared<Meter>(*scene.live, scene.meter, glyph_centres(scene.processing_glyphs));
  if (auto started = spawn_with(hooks, "tavrin-capsule-meter",
                                [meter](std::stop_token stop) { run_meter(*meter, stop); });
      started && meter_thread) {
    *meter_thread = std::make_shared<std::jthread>(std::move(*started));
  }
  // The shell blurs the desktop under the window, grabbed with the capsule left out.
  auto under = std::make_shared<kivra::overlay::Backdrop>(
      hooks.backdrop_source ? hooks.backdrop_source : kivra::overlay::x11_backdrop_source());
  c.backdrop = under;
  scene.under = std::move(under);
  CapsuleHandle overlay = app.overlay(std::move(c), std::move(scene));
  overlay.update([link = link_of(overlay, picker, pen_and_ink)](CapsuleScene& s, kivra::el::tx::Tx&) mutable {
    s.overlay = std::move(link);
    return false;
  });
  return overlay;
}

namespace feed {

namespace {

std::mutex shell_lock;
std::optional<ShellLink> shell;  // under `shell_lock`
std::mutex pointer_lock;
std::function<std::pair<double, double>()> pointer_source;  // under `pointer_lock`

std::pair<double, double> pointer() {
  {
    std::lock_guard lock(pointer_lock);
    if (pointer_source) return pointer_source();
  }
  return marvex_capture::capture::platform::current()->pointer().value_or(std::pair{0.0, 0.0});
}

base::Result<void> send(const capture_host::CaptureRequest& request) {
  std::optional<ShellLink> link;
  {
    std::lock_guard lock(shell_lock);
    link = shell;
  }
  if (!link || !link->capture) return std::unexpected(base::Report("Tavrin is starting"));
  return link->capture(request);
}

capture_host::CaptureRequest host_request(const CaptureRequest& request) {
  capture_host::CaptureRequest out;
  switch (request.tag) {
    case 5: out.kind = capture_host::CaptureRequest::Kind::paste_latest; break;
    case 6: out.kind = capture_host::CaptureRequest::Kind::inspect_latest; break;
    // The Linux engine records one target per capture: a running capture keeps recording while
    // the user chooses, and the pick then takes over (see the action sink).
    case 4: out.command = capture_host::AnnotateCommand::status; break;
    default: {
      using K = capture_host::CaptureTarget::Kind;
      out.kind = capture_host::CaptureRequest::Kind::target;
      const K kind = request.tag == 2 ? K::window : request.tag == 3 ? K::area : K::display;
      out.target = capture_host::CaptureTarget{kind, request.x, request.y, request.w, request.h, request.window};
      break;
    }
  }
  return out;
}

capture_host::CaptureRequest mode_request(std::uint8_t mode) {
  capture_host::CaptureRequest out;
  if (mode == 2) {
    out.kind = capture_host::CaptureRequest::Kind::discard;
  } else {
    out.command = capture_host::AnnotateCommand::stop;
  }
  return out;
}

void send_logged(const capture_host::CaptureRequest& request) {
  if (auto sent = send(request); !sent)
    BASE_WARN(kTarget, "the capture capsule could not reach the listener", {"error", sent.error().alternate()});
}

void ask_permission(std::uint8_t which) {
  std::uint8_t guide = 1;
  if (which == kScreenRecording) {
    if (capture_host::screen_access::refresh_status() == capture_host::screen_access::ScreenAccess::Granted) return;
    guide = 3;
  } else if (which == kMicrophone) {
    guide = 0;
  }
  // Linux has no settings pane to open and no privacy entries to clean: the guide is this line.
  BASE_INFO(kTarget, "permission guide", {"kind", std::to_string(guide)});
}

}  // namespace

void register_shell(std::optional<ShellLink> link) {
  std::lock_guard lock(shell_lock);
  shell = std::move(link);
}

void set_pointer_source(std::function<std::pair<double, double>()> source) {
  std::lock_guard lock(pointer_lock);
  pointer_source = std::move(source);
}

void dispatch(const CapsuleAction& action, capture_host::PenAndInk& pen_and_ink) {
  if (action.request) {
    send_logged(host_request(*action.request));
    return;
  }
  switch (action.tag) {
    case Tag::confirm: {
      const auto [x, y] = pointer();
      send_logged(host_request(CaptureRequest{1, x, y}));
      return;
    }
    case Tag::permission: ask_permission(action.byte); return;
    case Tag::restart: {
      std::optional<ShellLink> link;
      {
        std::lock_guard lock(shell_lock);
        link = shell;
      }
      if (!link || !link->relaunch || !link->relaunch())
        BASE_WARN(kTarget, "could not restart Tavrin for a capture permission");
      return;
    }
    case Tag::mode1: send_logged(mode_request(1)); return;
    case Tag::mode2: send_logged(mode_request(2)); return;
    case Tag::request4: send_logged(host_request(CaptureRequest{4, 0, 0})); return;
    case Tag::paste: send_logged(host_request(CaptureRequest{5, 0, 0})); return;
    case Tag::inspect: send_logged(host_request(CaptureRequest{6, 0, 0})); return;
    case Tag::toggle_pen: capture_host::toggle_pen(pen_and_ink); return;
    default: return;  // a request tag without its request: the empty variant
  }
}

std::function<void(const CapsuleAction&)> action_sink(picker::Picker picker,
                                                      std::shared_ptr<capture_host::PenAndInk> pen_and_ink) {
  return [picker, pen_and_ink](const CapsuleAction& action) mutable {
    if (action.tag != Tag::confirm || !picker.pending) {
      dispatch(action, *pen_and_ink);
      return;
    }
    const picker::PickTarget taken = picker.pending->take();
    if (taken.kind < 1 || taken.kind > 3) {
      dispatch(action, *pen_and_ink);
      return;
    }
    picker.overlay.update([](picker::PickerScene& scene, kivra::el::tx::Tx&) {
      scene.closing = true;
      return true;
    });
    picker.overlay.wake();
    CapsuleAction replaced = action;
    replaced.request = picker::capture_request(taken);
    BASE_INFO(kTarget, "the capture capsule sends the picked target",
              {"target", capture_host::describe(host_request(*replaced.request).target)});
    // A target chosen while a capture records cannot be switched to inside it: the recording so
    // far is finished and kept as its own capture, and the chosen target starts the next one.
    // With nothing recording the finish changes nothing.
    send_logged(mode_request(1));
    dispatch(replaced, *pen_and_ink);
  };
}

void post(CapsuleHandle& capsule, CapsuleUpdate update) {
  capsule.update([update = std::move(update)](CapsuleScene& scene, kivra::el::tx::Tx&) mutable {
    scene.updates.push_back(std::move(update));
    return true;
  });
  capsule.wake();
}

CaptureCapsule start(kivra::app::App& app, StartHooks hooks) {
  if (!hooks.pen_and_ink) hooks.pen_and_ink = std::make_shared<capture_host::PenAndInk>();
  const bool show = hooks.show_overlays ? hooks.show_overlays() : false;
  // A click in the picker confirms the capsule's choice, which takes the pick; the capsule is
  // made after its picker, so the click finds it through this slot.
  auto confirm = std::make_shared<std::function<void()>>();
  auto chosen_picker = picker::open_overlay(app, !show, [confirm] {
    if (*confirm) (*confirm)();
  });
  std::shared_ptr<std::jthread> meter;
  auto capsule = open_overlay(app, chosen_picker, show, hooks, &meter);
  *confirm = [capsule]() mutable { post(capsule, CapsuleUpdate::of(CapsuleUpdate::Kind::confirm_choice)); };
  kivra::overlay::OverlayHandleBase ink = hooks.make_ink ? hooks.make_ink(app, show) : kivra::overlay::OverlayHandleBase{};
  if (hooks.register_sink) hooks.register_sink(capsule);

  // The permission watch tells the capsule what it waits for and how it stands.
  PermissionWatch watch;
  watch.overlay = std::make_shared<feed::CapsuleOverlay>();
  watch.checks.screen_capture_usable = hooks.screen_capture_usable;
  watch.overlay->update = [capsule](const PermissionUpdate& u) mutable {
    post(capsule, u.state ? CapsuleUpdate::permission_state(u.kind, *u.state) : CapsuleUpdate::permission_needed(u.kind));
  };
  install_permission_watch(std::move(watch));

  CapsuleFeedTarget target;
  target.update = [capsule](CapsuleUpdate u) mutable { post(capsule, std::move(u)); };
  target.show_thumbnail = [capsule](const Image& image) mutable {
    capsule.update([image](CapsuleScene& scene, kivra::el::tx::Tx& tx) {
      scene.thumbnail = CapsuleScene::Thumbnail{image.width, image.height, image.pixels};
      tx.wake_after(std::chrono::nanoseconds(0));
      return true;
    });
    capsule.wake();
  };
  target.poke_ink = [ink]() mutable { ink.wake(); };
  target.permission_needed = [] { watch_permission(kWatchScreenRecording); };
  auto [wakes, progress] = capture_host::subscribe_progress();
  // Shared, so that the body stays copyable; the thread is its one user.
  auto receiver = std::make_shared<base::Receiver<capture_host::Wake>>(std::move(wakes));
  auto thread = spawn_with(hooks, "capture-capsule", [receiver, progress, target](std::stop_token) mutable {
    run(std::move(*receiver), std::move(progress), std::move(target), decode_thumbnail);
  });
  if (thread) {
    thread->detach();
  } else {
    BASE_WARN(kTarget, "could not start the capture capsule's thread", {"error", thread.error().alternate()});
  }
  if (hooks.register_overlay) hooks.register_overlay(capsule);
  return CaptureCapsule{capsule, chosen_picker, ink, show, std::move(meter)};
}

}  // namespace feed

}  // namespace tavrin::kivra_ui::capture_capsule
