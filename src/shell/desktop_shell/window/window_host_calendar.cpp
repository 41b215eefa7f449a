// The window host's calendar connection: the settings' connect button, the access request and
// the reader of the calendars folder on their short threads, and the rows the settings list.
#include <algorithm>
#include <filesystem>

#include "app_settings/apply.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "desktop/open_path.hpp"
#include "desktop_shell/window/host_steps.hpp"
#include "desktop_shell/window/window_host.hpp"
#include "kivra_ui/state/day_label.hpp"
#include "meeting/titles.hpp"
#include "meeting/watcher/watcher.hpp"

namespace tavrin::desktop_shell::inline window {

namespace {

namespace fs = std::filesystem;
namespace host = kivra_ui::host;
using host_steps::kTarget;

}  // namespace

std::uint8_t calendar_status_shown(std::int32_t status, bool granted, bool has_error) {
  if (granted || status == 3) return 3;
  if (status == 0) return has_error ? 0 : 2;
  if (status < 0 || status > 4) return 2;
  return static_cast<std::uint8_t>(status);
}

kivra_ui::host::HostRecord::CalendarEventRow calendar_event_row(const calendar::UpcomingMeeting& event, std::int64_t now_ms) {
  kivra_ui::host::HostRecord::CalendarEventRow row;
  row.title = meeting::watcher::call_display_name(event.title);
  const auto start = static_cast<std::uint64_t>(std::max<std::int64_t>(event.start_ms, 0));
  row.subtitle = kivra_ui::day_label(start, static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms, 0))) + " \u00B7 " +
                 meeting::clock_label(start);
  if (event.link) row.provider = static_cast<std::uint8_t>(event.link->app);
  return row;
}

void MacosHost::calendar_request(const host::HostRequest& request) {
  if (request.sub_kind != 0) {
    // Linux has no calendar privacy settings: the folder the exported calendars go into stands
    // in for them.
    calendar_.settings_opened = true;
    auto folder = services_.calendars_folder ? services_.calendars_folder()
                                             : base::Result<fs::path>(std::unexpected(base::Report("no data folder")));
    std::error_code error;
    if (folder) fs::create_directories(*folder, error);
    auto opened = !folder ? base::Result<void>(std::unexpected(folder.error()))
                  : error ? base::Result<void>(std::unexpected(base::Report(error.message())))
                          : desktop::open_path(folder->string());
    if (!opened) BASE_WARN(kTarget, "could not open the calendars folder", {"error", opened.error().alternate()});
    return;
  }
  if (calendar_.access_request) {
    BASE_INFO(kTarget, "calendar: connect clicked while the last connect is still running");
    return;
  }
  BASE_INFO(kTarget, "calendar: connect clicked; asking for access to the calendars folder");
  calendar_.settings_opened = true;
  auto [answer, access] = base::channel<AccessAnswer>(1);
  const calendar::Bridge* bridge = services_.calendar;
  auto started = base::try_spawn("tavrin-calendar-connect", [bridge, answer = std::move(answer), wake = wake_]() mutable {
    AccessAnswer out;
    if (bridge != nullptr && bridge->request_access != nullptr) {
      char* error = nullptr;
      out.status = bridge->request_access(&out.granted, &error);
      out.error = bridge->take(error);
    } else {
      out.error = "there is no calendar bridge";
    }
    (void)answer.send(std::move(out));
    if (wake && *wake) (*wake)();
  });
  if (!started) {
    BASE_WARN(kTarget, "calendar: could not start the access request", {"error", started.error().alternate()});
    calendar_.error_text = started.error().alternate();
    return;
  }
  started->detach();
  calendar_.access_request = std::move(access);
}

bool MacosHost::calendar_sync(host::HostRecord& record) {
  const auto before_status = record.calendar_status;
  const auto before_error = record.calendar_error;
  const auto before_connecting = record.calendar_connecting;
  // The reader's snapshots first: one read before the connect answered would otherwise undo the
  // answer's status.
  const bool listed = reader_answers(record);
  if (calendar_.access_request) {
    auto answer = calendar_.access_request->try_recv();
    if (answer || answer.error() == base::TryRecvError::disconnected) calendar_.access_request.reset();
    if (answer) {
      const auto status = calendar_status_shown(answer->status, answer->granted, answer->error.has_value());
      BASE_INFO(kTarget, "calendar: the bridge answered", {"status", static_cast<int>(status)},
                {"error", answer->error.value_or("")});
      calendar_.error_text = answer->error;
      if (status != 0) calendar_.last_status = status;
      if (status == 3 && services_.save_calendar_connected) {
        if (auto saved = services_.save_calendar_connected(); !saved) {
          BASE_WARN(kTarget, "calendar: could not save connected", {"error", saved.error().alternate()});
          calendar_.error_text = saved.error().alternate();
        } else {
          BASE_INFO(kTarget, "calendar: saved connected; settings reloading");
        }
      }
      record.calendar_status = status;
      // The access changed: the reader reads again.
      if (calendar_.reader_wake) (void)calendar_.reader_wake->try_send(calendar::Wake{});
    }
  }
  record.calendar_error = calendar_.error_text;
  record.calendar_connecting = calendar_.access_request.has_value();
  return listed || record.calendar_status != before_status || record.calendar_error != before_error ||
         record.calendar_connecting != before_connecting;
}

void MacosHost::start_calendar_reader() {
  if (calendar_.reader_answers || services_.calendar == nullptr || !app_settings::meetings_enabled()) return;
  const calendar::Bridge& source = *services_.calendar;
  // A bridge that only connects (some tests script just that) has nothing to read.
  if (!source.authorization || !source.change_count || !source.calendars || !source.events || !source.free_string) return;
  auto [wake, woken] = base::channel<calendar::Wake>(1);
  auto [answers, answered] = base::channel<calendar::CalendarViewSnapshot>(1);
  const calendar::Bridge* bridge = services_.calendar;
  auto started = base::try_spawn("tavrin-calendar-read", [bridge, woken = std::move(woken), answers = std::move(answers)]() mutable {
    calendar::run_calendar_reader(std::move(woken), std::move(answers), *bridge, base::steady_clock(), [] {
      const auto since = std::chrono::system_clock::now().time_since_epoch();
      return std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count(), 0);
    });
  });
  if (!started) {
    BASE_WARN(kTarget, "calendar: could not start the reader", {"error", started.error().alternate()});
    return;
  }
  // The reader ends when the host drops its wake sender; the host joins it when it goes.
  if (calendar_.reader.joinable()) calendar_.reader.join();
  calendar_.reader = std::move(*started);
  (void)wake.try_send(calendar::Wake{});
  calendar_.reader_wake = std::move(wake);
  calendar_.reader_answers = std::move(answered);
}

// The reader's latest snapshot: its access, calendars and coming events go to the record when
// they differ from what is there.
bool MacosHost::reader_answers(host::HostRecord& record) {
  start_calendar_reader();
  if (!calendar_.reader_answers) return false;
  std::optional<calendar::CalendarViewSnapshot> latest;
  for (;;) {
    auto got = calendar_.reader_answers->try_recv();
    if (!got) {
      if (got.error() == base::TryRecvError::disconnected) {
        calendar_.reader_answers.reset();
        calendar_.reader_wake.reset();
      }
      break;
    }
    latest = std::move(*got);
  }
  if (!latest) return false;
  bool changed = false;
  // The bridge's authorization is the access the settings show; a pending connect answers it.
  if (!calendar_.access_request) {
    const std::uint8_t access = calendar_status_shown(latest->access, false, true);
    if (latest->access != 0) calendar_.last_status = 255;
    changed = record.calendar_status != access;
    record.calendar_status = access;
  }
  if (latest->access == 3 && calendar_.settings_opened && !app_settings::published_values().calendar.connected &&
      services_.save_calendar_connected) {
    BASE_INFO(kTarget, "calendar: full access granted after connect; connecting");
    calendar_.settings_opened = false;
    calendar_.error_text.reset();
    if (auto saved = services_.save_calendar_connected(); !saved) calendar_.error_text = saved.error().alternate();
  }
  if (latest->error) calendar_.error_text = latest->error;
  std::vector<host::HostRecord::CalendarEventRow> rows;
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (const auto& event : latest->upcoming) rows.push_back(calendar_event_row(event, now_ms));
  if (record.calendars != latest->calendars) {
    record.calendars = std::move(latest->calendars);
    changed = true;
  }
  if (record.upcoming != rows) {
    record.upcoming = std::move(rows);
    changed = true;
  }
  return changed;
}

}  // namespace tavrin::desktop_shell::window
