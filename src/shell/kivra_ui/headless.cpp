#include "kivra_ui/headless.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <functional>
#include <utility>
#include <variant>

#include "app_paths/app_paths.hpp"
#include "durable/durable.hpp"
#include "history/document.hpp"
#include "interrupt/interrupt.hpp"

#include "kivra/app/app.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/tooling/args.hpp"
#include "kivra/tooling/install.hpp"
#include "kivra_ui/app.hpp"
#include "kivra_ui/meetings/actions.hpp"
#include "kivra_ui/meetings_host/meetings_host.hpp"
#include "kivra_ui/stories/playground.hpp"
#include "kivra_ui/stories/tooling_windows.hpp"
#include "kivra_ui/stories/scenes.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui {

namespace {

// A tooling run has no running app to feed its window, so the window lists the data folder's
// dictation history and meetings as they are on disk, read once at its start and never written:
// a developer's run, and a motion script, see the user's own window rather than empty panes.
void read_data_folder(DesktopWindowState& state) {
  if (auto data = app_paths::app_data_dir()) {
    if (auto bytes = durable::read_file(*data / "history.json")) {
      if (auto loaded = ::tavrin::history::read_document(*bytes)) {
        auto& pane = state.history;
        pane.rows = std::move(loaded->entries);
        std::ranges::stable_sort(pane.rows, std::greater{}, &::tavrin::history::HistoryEntry::timestamp_ms);
        for (const auto& entry : pane.rows) pane.listed.push_back(entry.id);
      }
    }
  }
  meetings_host::MeetingsFeed feed;
  if (auto answer = meetings_host::poll_meetings(feed)) {
    if (auto* listed = std::get_if<std::vector<meetings_host::MeetingListItem>>(&*answer)) {
      state.meetings.meetings = std::move(*listed);
    } else {
      state.meetings.load_error = std::get<std::string>(*answer);
    }
  }
  // No feed follows the window, so a row only ever has the lines its list read: each meeting is
  // read again as the open one, so that opening it shows its whole transcript and its speakers.
  for (auto& item : state.meetings.meetings) {
    feed.open = item.id;
    auto answer = meetings_host::poll_meetings(feed);
    auto* listed = answer ? std::get_if<std::vector<meetings_host::MeetingListItem>>(&*answer) : nullptr;
    if (!listed) continue;
    const auto opened = std::ranges::find(*listed, item.id, &meetings_host::MeetingListItem::id);
    if (opened != listed->end()) item = std::move(*opened);
  }
}

// A recording in the data folder has no recorder behind it in a tooling run, so its transcript
// is played on the window's clock as the live transcriber hands it over: each line arrives once
// the clock passes its end, through the feed the running app's window takes, and the recording
// has lasted until the newest line's end. The run is the same every time.
void play_recordings(DesktopWindowState& state) {
  struct Held {
    std::string id;
    std::vector<meeting::TranscriptEntry> lines;
    std::size_t shown = 0;
  };
  std::vector<Held> held;
  for (auto& item : state.meetings.meetings) {
    if (item.status > 1 || !item.transcript_read || item.lines.empty()) continue;
    held.push_back({item.id, std::exchange(item.lines, {})});
    item.preview = std::vector<meetings_host::PreviewLine>{};
    item.duration_ms = 0;
  }
  if (held.empty()) return;
  state.tooling_feed = [held = std::move(held)](DesktopWindowState& s, kivra::el::tx::Tx& tx, double clock) mutable {
    bool changed = false;
    const auto now_ms = static_cast<std::uint64_t>(std::max(clock, 0.0) * 1000.0);
    for (Held& h : held) {
      std::size_t due = h.shown;
      while (due < h.lines.size() && h.lines[due].end_ms <= now_ms) ++due;
      if (due < h.lines.size()) {
        tx.wake_after(std::chrono::milliseconds(h.lines[due].end_ms - std::min(h.lines[due].end_ms, now_ms)));
      }
      if (due == h.shown) continue;
      auto list = s.meetings.meetings;
      const auto item = std::ranges::find(list, h.id, &meetings_host::MeetingListItem::id);
      if (item == list.end()) {
        // A recording the window no longer lists takes no more lines.
        h.shown = h.lines.size();
        continue;
      }
      auto* preview = std::get_if<std::vector<meetings_host::PreviewLine>>(&item->preview);
      for (; h.shown < due; ++h.shown) {
        item->lines.push_back(h.lines[h.shown]);
        if (preview) preview->push_back({h.lines[h.shown].text, h.lines[h.shown].name});
      }
      item->duration_ms = item->lines.back().end_ms;
      changed = meetings::take_feed(s, std::move(list)) || changed;
    }
    return changed;
  };
}

// "--playground NAME" opens the entry that `tavrin window story NAME` opens: the name goes
// through the same finding (a story id of the order table, a whole name or its last part, a slug)
// and reaches the playground as the entry's full name. A name that finds nothing is left for the
// playground to refuse with its list.
void resolve_playground_story(std::vector<std::string>& kivra_args) {
  const auto at = std::ranges::find(kivra_args, "--playground");
  if (at == kivra_args.end() || at + 1 == kivra_args.end() || (at[1].size() > 1 && at[1].starts_with("--"))) return;
  // The story ids alone are the app's; the rest of the finding is the playground's own, which
  // "--playground" runs next. (Building a playground here to look would run its stories' setups.)
  if (const auto path = playground::resolve_story(at[1])) at[1] = std::string(*path);
}

// The quit a signal asks for, given to the app once it exists.
class QuitOnSignal {
 public:
  void ask() {
    const std::lock_guard guard(lock_);
    asked_ = true;
    if (handle_) handle_->quit();
  }
  void take(kivra::app::AppHandle handle) {
    const std::lock_guard guard(lock_);
    handle_ = std::move(handle);
    if (asked_) handle_->quit();
  }

 private:
  std::mutex lock_;
  bool asked_ = false;
  std::optional<kivra::app::AppHandle> handle_;
};

}  // namespace

base::Result<void> run_headless_app(std::vector<std::string> kivra_args, HeadlessPaint paint) {
  // A run ended by a signal (Control+C, a terminate, a hang-up) quits the app in order, so that
  // its trace file ends with whole lines and its closing summary. The handler goes in first: a
  // signal while the app is being made is kept and quits the run as it starts.
  auto stop = std::make_shared<QuitOnSignal>();
  BASE_TRY(interrupt::install_interrupt_handler(std::make_shared<std::atomic<bool>>(false), [stop] { stop->ask(); }));
  BASE_TRY(interrupt::stop_on_terminate());
  // A bad option ends the process here, before anything of the desktop app starts.
  static const app::AppDescription description = app::tool_app(kivra_args);
  resolve_playground_story(kivra_args);
  const auto options = kivra::tooling::args::Args::parse_from(kivra_args);
  // The tool's scene names with the registry's builders. A snapshot shows any registry scene by
  // its name, though only the tool's own are listed.
  std::vector<std::string> names = description.scenes;
  const bool registry_scene = options.scene && scenes::find_scene(*options.scene) != nullptr;
  if (registry_scene && std::ranges::find(names, *options.scene) == names.end()) names.push_back(*options.scene);
  kivra::tooling::install();
  // With the playground asked for (and the Labs feature on), the window's playground opens at the
  // named story on its own stage, playing on the run's clock.
  auto app = app::desktop_kivra_app(true, description.playground, true).args(std::move(kivra_args)).scenes(scenes::kivra_scenes(names));
  if (paint.hook) app = std::move(app).paint(paint.hook, paint.stamp, paint.keeps_nothing);
  // The overlays, each run on its own at its size with "--window KEY".
  if (paint.hud_window) app = std::move(app).window(paint.hud_window());
  for (auto& window : meeting_and_capture_windows()) app = std::move(app).window(std::move(window));
  // A scene replaces the window state whole, so the user's settings and setup files are neither
  // read nor written for it (reading the setup state records a marker for an older user).
  if (registry_scene) {
    app = std::move(app).state_maker([] { return kivra::app::SceneState::of(DesktopWindowState::preview()); });
  } else if (!options.playground) {
    // Not with the playground, whose stages make their states with the app's state maker too.
    app = std::move(app).state_maker([] {
      auto scene = app::main_scene_state();
      read_data_folder(scene.states().get<DesktopWindowState>());
      play_recordings(scene.states().get<DesktopWindowState>());
      return scene;
    });
  }
  stop->take(app.handle());
  if (auto ran = std::move(app).try_run(0, nullptr); !ran) return std::unexpected(base::Report(ran.error()));
  return {};
}

}  // namespace tavrin::kivra_ui
