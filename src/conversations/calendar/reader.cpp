#include "calendar/reader.hpp"

#include <chrono>

#include "app_settings/apply.hpp"
#include "base/log.hpp"

namespace tavrin::calendar {

namespace {

constexpr std::string_view kTarget = "tavrin::kivra_ui::host";

struct Key {
  CalendarSnapshotSettings settings;
  std::uint64_t count = 0;
  std::int32_t access = 0;
  friend bool operator==(const Key&, const Key&) = default;
};

struct Logged {
  std::int32_t access;
  bool connected;
  std::size_t calendars;
  std::optional<std::string> error;
  friend bool operator==(const Logged&, const Logged&) = default;
};

std::int64_t system_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count(), 0);
}

}  // namespace

void run_calendar_reader(base::Receiver<Wake> wake, base::Sender<CalendarViewSnapshot> snapshots) {
  run_calendar_reader(std::move(wake), std::move(snapshots), native_bridge(), base::steady_clock(), &system_ms);
}

void run_calendar_reader(base::Receiver<Wake> wake, base::Sender<CalendarViewSnapshot> snapshots, const Bridge& bridge,
                         const base::Clock& clock, const std::function<std::int64_t()>& wall_ms) {
  std::optional<std::pair<Key, base::Clock::time_point>> last;
  std::optional<Logged> logged;
  bool first_wait = true;
  for (;;) {
    if (first_wait) {
      auto got = wake.try_recv();
      if (!got && got.error() == base::TryRecvError::disconnected) return;
      first_wait = false;
    } else {
      auto got = wake.recv_timeout(std::chrono::seconds(1), clock);
      if (!got && got.error() == base::RecvTimeoutError::disconnected) return;
    }
    if (!app_settings::meetings_enabled()) {
      last.reset();
      continue;
    }
    Key key{settings_snapshot(), 0, 0};
    key.count = key.settings.connected ? bridge.change_count() : 0;
    key.access = access_state(bridge.authorization());
    const auto now = clock.now();
    if (last && last->first == key && now - last->second < std::chrono::seconds(30)) continue;

    const std::int64_t now_ms = wall_ms();
    CalendarViewSnapshot snapshot;
    snapshot.access = access_state(bridge.authorization());
    std::optional<base::Report> error;
    if (snapshot.access == 3 && key.settings.connected) {
      auto text = bridge.take(bridge.calendars());
      if (!text) {
        error = base::Report("calendar access is not granted");
      } else if (auto calendars = parse_calendars(*text); !calendars) {
        error = base::Report(calendars.error());
      } else {
        auto upcoming = upcoming_meetings(key.settings, now_ms, bridge);
        if (!upcoming) {
          error = upcoming.error();
        } else {
          snapshot.calendars = std::move(*calendars);
          for (auto& meeting : *upcoming) {
            if (snapshot.upcoming.size() == 3) break;
            if (meeting.end_ms > now_ms) snapshot.upcoming.push_back(std::move(meeting));
          }
        }
      }
    }
    if (error) snapshot.error = error->alternate();
    const Logged state{snapshot.access, key.settings.connected, snapshot.calendars.size(), snapshot.error};
    if (!logged || *logged != state) {
      BASE_INFO(kTarget, "calendar: read", {"access", snapshot.access}, {"connected", key.settings.connected},
                {"calendars", snapshot.calendars.size()}, {"upcoming", snapshot.upcoming.size()},
                {"error", snapshot.error.value_or("")});
      logged = state;
    }
    if (!snapshots.send(std::move(snapshot))) return;
    last.emplace(std::move(key), now);
  }
}

}  // namespace tavrin::calendar
