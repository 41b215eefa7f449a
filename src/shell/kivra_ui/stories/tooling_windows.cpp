#include "kivra_ui/stories/tooling_windows.hpp"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "kivra/theme/scope.hpp"
#include "kivra_ui/capture_capsule/capsule.hpp"
#include "kivra_ui/capture_capsule/overlay.hpp"
#include "kivra_ui/capture_capsule/view.hpp"
#include "kivra_ui/meeting_capsules/meeting_capsules.hpp"
#include "kivra_ui/overlays/instances.hpp"
#include "kivra_ui/overlays/tooling_window.hpp"
#include "kivra/pixels/pixels.hpp"
#include "kivra_ui/screenshot_thumbnail/editor/window.hpp"
#include "kivra_ui/screenshot_thumbnail/thumbnail.hpp"
#include "meeting/watcher/call_app.hpp"

namespace tavrin::kivra_ui::overlays {

namespace {

namespace mc = meeting_capsules;
namespace cc = capture_capsule;
namespace ev = meeting::watcher::event;
using mc::MeetingCapsuleState;

// The run's clock as the capsules' clocks: a fixed origin, so that every run shows the same times.
mc::Clock::time_point run_time(const RunClock& clock) {
  const auto origin = mc::Clock::time_point(std::chrono::hours(1));
  return origin + std::chrono::duration_cast<mc::Clock::duration>(
                      std::chrono::duration<double>(clock->load(std::memory_order_acquire)));
}
constexpr std::int64_t kWallOrigin = 1'798'761'600'000;  // 2027-01-01 00:00 UTC

std::int64_t run_wall_ms(const RunClock& clock) {
  return kWallOrigin + static_cast<std::int64_t>(clock->load(std::memory_order_acquire) * 1000);
}

std::shared_ptr<mc::Links> run_links(const RunClock& clock) {
  auto links = std::make_shared<mc::Links>();
  links->provider_choice = [](const std::string&, const std::string&, app_settings::MeetingPolicy) {};
  links->corner_changed = [](std::uint8_t) {};
  links->reveal = [](const std::filesystem::path&) {};
  links->screen = [] { return std::optional(std::pair{1440.0F, 900.0F}); };
  links->now = [clock] { return run_time(clock); };
  links->wall_ms = [clock] { return run_wall_ms(clock); };
  links->low_disk_free_bytes = [] { return std::uint64_t{1} << 40; };
  links->more_call_apps = [] { return false; };
  return links;
}

// The capsules over the run's window (`meeting` or the recording) and a hostless other, with the
// run's clock and fixed settings. Their timer and follower threads wait past any run: time-outs
// and transcript reads are the script's to play.
std::shared_ptr<mc::MeetingCapsules> run_capsules(mc::CapsuleOverlay shown, bool recording, const RunClock& clock) {
  mc::Services services;
  services.settings = [] { return mc::CapsuleSettings{}; };
  services.sleep = [](std::chrono::milliseconds) { std::this_thread::sleep_for(std::chrono::hours(24)); };
  services.now = [clock] { return run_time(clock); };
  services.wall_ms = [clock] { return run_wall_ms(clock); };
  services.preview = [](const std::string&) { return std::optional<meeting::stream::LiveLanguages>(); };
  services.meetings = std::filesystem::path("/nonexistent/tavrin-tooling-meetings");
  auto meeting = recording ? mc::CapsuleOverlay{} : shown;
  auto record = recording ? shown : mc::CapsuleOverlay{};
  return std::make_shared<mc::MeetingCapsules>(
      mc::make_capsules(std::move(meeting), std::move(record), run_links(clock), run_links(clock), std::move(services)));
}

kivra::overlay::OverlayConfig<MeetingCapsuleState> capsule_config(OverlaySettings settings) {
  auto c = with_scene<MeetingCapsuleState>(std::move(settings));
  c.view = [](MeetingCapsuleState& state) {
    return mc::view(state, kivra::theme::current() == kivra::theme::Appearance::dark, 1.0F);
  };
  return c;
}

// The links of the scene the window shows are the capsules' own: the first beat puts them in.
Beat take_links(mc::CapsuleOverlay handle, std::shared_ptr<mc::Links> links) {
  return {0, [handle, links]() mutable {
            handle.update([links](MeetingCapsuleState& state, kivra::el::tx::Tx&) {
              state.links = links;
              return true;
            });
          }};
}

std::unique_ptr<kivra::windows::AnyWindowSpec> meeting_window() {
  ToolingWindow<MeetingCapsuleState>::Parts parts;
  parts.key = "meeting";
  parts.config = capsule_config(meeting_capsule_overlay());
  parts.script = [](mc::CapsuleOverlay handle, RunClock clock) {
    auto capsules = run_capsules(handle, false, clock);
    std::vector<Beat> beats{take_links(handle, capsules->meeting_links)};
    beats.push_back({0.25, [capsules] {
                       auto call = meeting::watcher::DetectedCall::make(meeting::watcher::CallApp::zoom, "tooling", "Zoom");
                       call.bundle_id = "us.zoom.xos";
                       mc::on_event(*capsules, ev::CallOffer{std::move(call), {}});
                     }});
    return beats;
  };
  return tooling_window<MeetingCapsuleState>(std::move(parts));
}

meeting::TranscriptEntry turn(meeting::MeetingSource source, std::uint64_t start_ms, std::string text) {
  meeting::TranscriptEntry entry;
  entry.source = source;
  entry.start_ms = start_ms;
  entry.end_ms = start_ms + 900;
  entry.text = std::move(text);
  return entry;
}

std::unique_ptr<kivra::windows::AnyWindowSpec> meeting_recording_window() {
  ToolingWindow<MeetingCapsuleState>::Parts parts;
  parts.key = "meeting-recording";
  parts.config = capsule_config(meeting_recording_overlay());
  parts.script = [](mc::CapsuleOverlay handle, RunClock clock) {
    auto capsules = run_capsules(handle, true, clock);
    std::vector<Beat> beats{take_links(handle, capsules->recording_links)};
    static constexpr const char* kId = "20270101-tooling";
    beats.push_back({0.25, [capsules] { mc::on_event(*capsules, ev::MeetingRecording{kId, "Design review", false}); }});
    // The follower's reads, as it hands them over: every turn so far, and how many are new.
    const std::vector<meeting::TranscriptEntry> turns{turn(meeting::MeetingSource::microphone, 0, "Hello."),
                                                      turn(meeting::MeetingSource::system, 1200, "Hi there."),
                                                      turn(meeting::MeetingSource::system, 2800, "Next item.")};
    for (std::size_t n = 1; n <= turns.size(); ++n) {
      std::vector<meeting::TranscriptEntry> read(turns.begin(), turns.begin() + static_cast<std::ptrdiff_t>(n));
      beats.push_back({1.5 * static_cast<double>(n), [handle, read = std::move(read), n]() mutable {
                         handle.update([read, n](MeetingCapsuleState& state, kivra::el::tx::Tx&) {
                           auto* shown = state.capsule ? std::get_if<mc::content::Recording>(&*state.capsule) : nullptr;
                           if (shown == nullptr || shown->id != kId) return true;
                           shown->live = true;
                           state.lines = read;
                           state.new_lines = n;
                           return true;
                         });
                       }});
    }
    return beats;
  };
  return tooling_window<MeetingCapsuleState>(std::move(parts));
}

std::unique_ptr<kivra::windows::AnyWindowSpec> capture_window() {
  ToolingWindow<cc::CapsuleScene>::Parts parts;
  parts.key = "capture";
  parts.config = cc::overlay_config(false);
  parts.script = [](cc::CapsuleHandle handle, RunClock) {
    const auto post = [handle](cc::CapsuleUpdate update) {
      return [handle, update]() mutable {
        handle.update([update](cc::CapsuleScene& scene, kivra::el::tx::Tx&) {
          scene.updates.push_back(update);
          return true;
        });
      };
    };
    std::vector<Beat> beats;
    // The capsule shows and hides its window through its link, as the overlay's is made.
    beats.push_back({0, [handle]() mutable {
                       handle.update([handle](cc::CapsuleScene& scene, kivra::el::tx::Tx&) {
                         scene.overlay.show = [handle](bool show) mutable {
                           if (show) {
                             handle.show();
                           } else {
                             handle.hide();
                           }
                         };
                         return false;
                       });
                     }});
    beats.push_back({0.25, post(cc::CapsuleUpdate::capture_state(0))});
    beats.push_back({3.0, post(cc::CapsuleUpdate::capture_state(1))});
    beats.push_back({4.0, post(cc::CapsuleUpdate::capture_state(5))});
    return beats;
  };
  return tooling_window<cc::CapsuleScene>(std::move(parts));
}

// A saved shot's picture: a 640 × 400 gradient, the same every run.
std::vector<std::uint8_t> sample_shot() {
  constexpr std::uint32_t w = 640, h = 400;
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* px = &rgba[(std::size_t{y} * w + x) * 4];
      px[0] = static_cast<std::uint8_t>(40 + x * 160 / w);
      px[1] = static_cast<std::uint8_t>(60 + y * 120 / h);
      px[2] = 170;
      px[3] = 255;
    }
  }
  return rgba;
}

std::unique_ptr<kivra::windows::AnyWindowSpec> screenshot_thumbnail_window() {
  namespace st = screenshot_thumbnail;
  ToolingWindow<st::ThumbnailState>::Parts parts;
  parts.key = "screenshot-thumbnail";
  parts.config = st::overlay_config();
  parts.script = [](st::ThumbnailHandle handle, RunClock) {
    std::vector<Beat> beats;
    // The card hides its own window once it has closed, through the handle the app gives it.
    beats.push_back({0, [handle]() mutable {
                       handle.update([base = static_cast<kivra::overlay::OverlayHandleBase>(handle)](st::ThumbnailState& s,
                                                                                                    kivra::el::tx::Tx&) {
                         s.own_handle = base;
                         return false;
                       });
                     }});
    beats.push_back({0.25, [handle]() mutable {
                       st::show(handle, "/nonexistent/tavrin-tooling/Screenshot.png", 640, 400, sample_shot());
                     }});
    return beats;
  };
  return tooling_window<st::ThumbnailState>(std::move(parts));
}

std::unique_ptr<kivra::windows::AnyWindowSpec> screenshot_editor_window() {
  namespace ed = screenshot_thumbnail::editor;
  ToolingWindow<ed::EditorState>::Parts parts;
  parts.key = "screenshot-editor";
  parts.config = ed::overlay_config();
  parts.script = [](ed::EditorHandle handle, RunClock) {
    std::vector<Beat> beats;
    // The shot as the opening thread hands it over, shown at once; closed as Escape closes it.
    beats.push_back({0.25, [handle]() mutable {
                       handle.update([handle](ed::EditorState& state, kivra::el::tx::Tx&) mutable {
                         ed::DecodedShot shot;
                         auto rgba = sample_shot();
                         shot.pixels = std::make_shared<const std::vector<std::uint8_t>>(rgba);
                         shot.width = 640;
                         shot.height = 400;
                         auto image = kivra::pixels::Pixels::new_();
                         image->set(640, 400, std::move(rgba));
                         shot.image = std::move(image);
                         state.own_handle = handle;
                         ed::load_shot(state, std::move(shot), {1440, 900});
                         handle.show();
                         return true;
                       });
                     }});
    beats.push_back({3.0, [handle]() mutable {
                       handle.update([](ed::EditorState& state, kivra::el::tx::Tx& tx) {
                         ed::close(state, tx);
                         return true;
                       });
                     }});
    return beats;
  };
  return tooling_window<ed::EditorState>(std::move(parts));
}

}  // namespace

}  // namespace tavrin::kivra_ui::overlays

namespace tavrin::kivra_ui::inline stories {

kivra::windows::SpecList meeting_and_capture_windows() {
  kivra::windows::SpecList out;
  out.push_back(overlays::meeting_window());
  out.push_back(overlays::meeting_recording_window());
  out.push_back(overlays::capture_window());
  out.push_back(overlays::screenshot_thumbnail_window());
  out.push_back(overlays::screenshot_editor_window());
  return out;
}

}  // namespace tavrin::kivra_ui::stories
