// The watcher's services in the app: the recording is the meeting store's start and the
// recording run; the browser tab is read from the frontmost window's title; pending finals wait
// for the cloud scheduler the dictation controller registers and are finished by the final
// publication, which also transcribes a meeting again. Notes are written by the notes worker
// after each of these.

#include <algorithm>
#include <cctype>
#include <chrono>

#include "app_paths/app_paths.hpp"
#include "app_settings/apply.hpp"
#include "base/file.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "calendar/native.hpp"
#include "meeting/notes/job.hpp"
#include "meeting/publish.hpp"
#include "meeting/store.hpp"
#include "meeting/transcribe_again.hpp"
#include "meeting/watcher/recorder.hpp"
#include "meeting/watcher/watcher.hpp"
#include "microphone_activity/names.hpp"
#include "platform/x11_windows.hpp"
#include "tavrin/scheduler.hpp"

namespace tavrin::meeting::watcher {

namespace {

constexpr std::string_view kServicesTarget = "tavrin::meeting::watcher";

std::int64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count(), 0);
}

std::optional<FrontWindow> x11_front_window() {
  auto window = ::platform::x11::active_window();
  if (!window) return std::nullopt;
  return FrontWindow{window->app_class, window->title};
}

}  // namespace

base::Result<TabContext> tab_from_front_window(const std::string& browser_bundle_id,
                                               const std::optional<FrontWindow>& window) {
  if (!window || !window->app_class) return std::unexpected(base::Report("no window is in front"));
  const std::string lowered = base::unicode::ascii_lower(*window->app_class);
  if (microphone_activity::canonical_app_id(lowered, *window->app_class) != browser_bundle_id)
    return std::unexpected(base::Report("the browser is not the window in front"));
  TabContext tab;
  tab.browser_name = window->app_class;
  tab.title = window->title;
  return tab;
}

base::Report recorder_panicked() { return base::Report("meeting recorder panicked"); }

void transcribe_again_thread(base::Sender<WatcherEvent> events, const std::string& meeting_id,
                             const TranscribeAgainOp& transcribe, const std::function<std::uint8_t()>& summaries,
                             const std::function<notes::WriterAvailability()>& availability,
                             const StartNotes& start_notes) {
  auto outcome = transcribe(meeting_id);
  if (!outcome) {
    BASE_WARN(kServicesTarget, "could not transcribe a meeting again", {"error", outcome.error().alternate()},
              {"meeting", meeting_id});
    return;
  }
  if (!*outcome) {
    BASE_INFO(kServicesTarget, "nothing to transcribe again", {"meeting", meeting_id});
    return;
  }
  BASE_INFO(kServicesTarget, "transcribed a meeting again", {"meeting", meeting_id});
  const std::uint8_t choice = summaries();
  if (choice < 1 || choice > 3) return;
  if (availability().reason) return;
  (void)start_notes(meeting_id, std::move(events));
}

std::vector<std::int32_t> browser_processes(const std::string& browser_bundle_id, const std::filesystem::path& proc) {
  std::vector<std::int32_t> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(proc, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::ranges::all_of(name, [](unsigned char c) { return std::isdigit(c); })) continue;
    const auto comm = base::file::read_file(entry.path() / "comm", 4096);
    if (!comm) continue;
    const auto lines = base::unicode::split_lines(*comm);
    if (lines.empty()) continue;
    const std::string program(lines.front());
    const std::string lowered = base::unicode::ascii_lower(program);
    if (microphone_activity::canonical_app_id(lowered, program) == browser_bundle_id) {
      try {
        pids.push_back(std::stoi(name));
      } catch (const std::exception&) {
      }
    }
  }
  std::ranges::sort(pids);
  return pids;
}

base::Result<TabContext> tab_from_windows(const std::string& browser_bundle_id, const std::vector<std::int32_t>& pids,
                                          const std::function<accessibility::BrowserWindows(std::int32_t)>& read) {
  for (const std::int32_t pid : pids) {
    const auto windows = read(pid);
    if (windows.urls.empty() && windows.titles.empty()) continue;
    TabContext tab;
    tab.browser_name = microphone_activity::known_app_name(browser_bundle_id);
    if (!windows.urls.empty()) tab.url = windows.urls.front();
    if (!windows.titles.empty()) tab.title = windows.titles.front();
    return tab;
  }
  return std::unexpected(base::Report("the browser's windows show no page"));
}

base::Result<TabContext> read_browser_tabs(const std::string& browser_bundle_id) {
  auto tab = tab_from_windows(browser_bundle_id, browser_processes(browser_bundle_id),
                              [](std::int32_t pid) { return accessibility::browser_windows(pid); });
  if (tab) return tab;
  return tab_from_front_window(browser_bundle_id, x11_front_window());
}

Services app_services() {
  Services s;
  s.clock = base::shared_steady_clock();
  s.wall_ms = &wall_clock_ms;
  s.audio = &microphone_activity::linux_system();
  s.record = meeting_recorder(&meeting::app_environment, &meeting::app_run_hooks);
  s.bridge = &calendar::native_bridge();
  s.open_link = [](std::string_view link) { calendar::native::open_meeting_link(link); };
  s.scheduler_ready = [] { return ::tavrin::tavrin::scheduler::current() != nullptr; };
  s.ring_when_scheduler_ready = [](const std::shared_ptr<base::Doorbell>& bell) {
    ::tavrin::tavrin::scheduler::ring_at_register(bell);
  };
  s.pending_finals = [] {
    auto data = app_paths::app_data_dir();
    if (!data) return std::vector<std::string>{};
    // The listing repairs what a crash left, and queues a meeting whose recorder died for its
    // final transcript with the ones the last quit cut off.
    if (auto listed = list_manifests_in(*data / "meetings"); !listed) {
      BASE_WARN(kServicesTarget, "could not list meetings", {"error", listed.error().alternate()});
    }
    return pending_meeting_ids_in(*data / "meetings");
  };
  s.pending_finals_job = [](base::Sender<WatcherEvent> events, std::vector<std::string> ids) {
    pending_finals_job(
        std::move(events), ids, [](const std::string& id) { return finish_pending_meeting(id); },
        [](const std::string& id, base::Sender<WatcherEvent> sender) {
          return notes::start_worker(id, std::move(sender));
        });
  };
  s.start_notes = [](const std::string& meeting_id, base::Sender<WatcherEvent> sender) {
    return notes::start_worker(meeting_id, std::move(sender));
  };
  s.transcribe_again_job = [start_notes = s.start_notes](base::Sender<WatcherEvent> events, std::string meeting_id) {
    transcribe_again_thread(
        std::move(events), meeting_id, [](std::string_view id) { return transcribe_again::transcribe_again(id); },
        [] { return static_cast<std::uint8_t>(app_settings::meeting_summaries()); }, &notes::notes_unavailable_reason,
        start_notes);
  };
  s.read_tab = &read_browser_tabs;
  return s;
}

}  // namespace tavrin::meeting::watcher
