// The calendar store on Linux: the iCalendar files in the "calendars" folder of the app data
// folder, one calendar per file, read with libical. People put an exported or synced .ics file
// there; the folder's existence is the access grant, and inotify on it counts the changes.

#include "calendar_bridge.h"

#include <libical/ical.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app_paths/app_paths.hpp"
#include "base/file.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tavrin::calendar::bridge";
constexpr std::size_t kNotesCharacters = 16'384;
constexpr std::uintmax_t kLargestFile = 64ULL << 20;

std::optional<fs::path> folder() {
  auto data = tavrin::app_paths::app_data_dir();
  if (!data) return std::nullopt;
  return *data / "calendars";
}

bool readable_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error) && ::access(path.c_str(), R_OK | X_OK) == 0;
}

// Full access while the folder can be read; denied while it is there but cannot be read (the
// settings then say so), undecided while there is none.
std::int32_t current_status() {
  const auto path = folder();
  if (!path) return 0;
  if (readable_folder(*path)) return 3;
  std::error_code error;
  return fs::exists(*path, error) ? 2 : 0;
}

char* copy_text(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// The change counter and the watch that feeds it.
struct Changes {
  std::mutex mutex;
  std::uint64_t count = 0;
  int fd = -1;
  int watch = -1;
  fs::path watched;
};
Changes& changes() {
  static Changes* state = new Changes;  // never destroyed: any thread may call until the end
  return *state;
}

// Broken files already reported, by name, time and size, so a file is reported once per version.
struct Reported {
  std::mutex mutex;
  std::set<std::tuple<std::string, fs::file_time_type, std::uintmax_t>> files;
};
Reported& reported() {
  static Reported* state = new Reported;
  return *state;
}

void drain(Changes& state) {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(state.fd, buffer, sizeof buffer);
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) state.watch = -1;
      if ((event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE)) != 0) state.count += 1;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

void ensure_watch(Changes& state, const fs::path& path) {
  if (state.fd < 0) state.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state.fd < 0) return;
  drain(state);
  if (state.watch >= 0 && state.watched == path) return;
  if (state.watch >= 0) ::inotify_rm_watch(state.fd, state.watch);
  state.watch = ::inotify_add_watch(state.fd, path.c_str(),
                                    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF |
                                        IN_MOVE_SELF);
  state.watched = path;
}

struct ParsedFile {
  std::string id;
  std::string title;
  icalcomponent* calendar = nullptr;
};

struct Component {
  icalcomponent* value = nullptr;
  explicit Component(icalcomponent* c) : value(c) {}
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;
  Component(Component&& other) noexcept : value(std::exchange(other.value, nullptr)) {}
  ~Component() {
    if (value != nullptr) icalcomponent_free(value);
  }
};

struct Calendar {
  std::string id;
  std::string title;
  Component root;
};

void report_broken(const fs::directory_entry& entry, std::string_view why) {
  std::error_code error;
  const auto time = entry.last_write_time(error);
  const auto size = entry.file_size(error);
  auto& state = reported();
  std::lock_guard lock(state.mutex);
  if (!state.files.emplace(entry.path().filename().string(), time, size).second) return;
  BASE_WARN(kTarget, "could not read a calendar file", {"file", entry.path().filename().string()},
            {"error", std::string(why)});
}

std::string calendar_name(icalcomponent* root, const fs::path& file) {
  for (auto* p = icalcomponent_get_first_property(root, ICAL_X_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(root, ICAL_X_PROPERTY)) {
    const char* name = icalproperty_get_x_name(p);
    const char* value = icalproperty_get_x(p);
    if (name != nullptr && value != nullptr && std::string_view(name) == "X-WR-CALNAME" && value[0] != '\0')
      return value;
  }
  return file.stem().string();
}

// Every calendar file that parses, by file name.
std::vector<Calendar> read_calendars(const fs::path& path) {
  std::vector<fs::directory_entry> entries;
  std::error_code error;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".ics" && it->is_regular_file(error)) entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
  std::vector<Calendar> out;
  for (const auto& entry : entries) {
    if (entry.file_size(error) > kLargestFile) {
      report_broken(entry, "the file is too large");
      continue;
    }
    auto text = base::file::read_file(entry.path());
    if (!text) {
      report_broken(entry, text.error().message());
      continue;
    }
    Component root(text->empty() ? nullptr : icalparser_parse_string(text->c_str()));
    const auto kind = root.value == nullptr ? ICAL_NO_COMPONENT : icalcomponent_isa(root.value);
    if (kind != ICAL_VCALENDAR_COMPONENT && kind != ICAL_VEVENT_COMPONENT) {
      report_broken(entry, "not an iCalendar file");
      continue;
    }
    const std::string name = entry.path().filename().string();
    out.push_back(Calendar{name, calendar_name(root.value, entry.path()), std::move(root)});
  }
  return out;
}

std::string cut_characters(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < limit; ++count) {
    const auto decoded = base::unicode::decode_first(text.substr(at));
    if (decoded.length == 0) break;
    at += decoded.length;
  }
  return std::string(text.substr(0, at));
}

std::string attendee_label(icalproperty* attendee) {
  if (auto* cn = icalproperty_get_first_parameter(attendee, ICAL_CN_PARAMETER)) {
    const char* name = icalparameter_get_cn(cn);
    if (name != nullptr && name[0] != '\0') return name;
  }
  const char* value = icalproperty_get_attendee(attendee);
  std::string label = value == nullptr ? "" : value;
  for (auto at = label.find("mailto:"); at != std::string::npos; at = label.find("mailto:")) label.erase(at, 7);
  return label;
}

struct Occurrence {
  double start_ms;
  base::json::Value record;
};

struct Collect {
  icalcomponent* event;
  const std::string* calendar;
  std::vector<Occurrence>* out;
};

base::json::Value event_record(icalcomponent* event, const std::string& calendar, double start_ms, double end_ms) {
  base::json::Value record = base::json::Value::object();
  const char* uid = icalcomponent_get_uid(event);
  const char* summary = icalcomponent_get_summary(event);
  record["id"] = uid == nullptr ? calendar + ":" + std::to_string(static_cast<long long>(start_ms)) : std::string(uid);
  record["calendar"] = calendar;
  record["title"] = summary == nullptr ? "" : summary;
  record["startMs"] = start_ms;
  record["endMs"] = end_ms;
  record["allDay"] = icalcomponent_get_dtstart(event).is_date == 1;
  auto* transp = icalcomponent_get_first_property(event, ICAL_TRANSP_PROPERTY);
  record["free"] = transp != nullptr && icalproperty_get_transp(transp) == ICAL_TRANSP_TRANSPARENT;
  record["cancelled"] = icalcomponent_get_status(event) == ICAL_STATUS_CANCELLED;
  // A file has no notion of who its reader is among the attendees, so nothing reads as declined.
  record["declined"] = false;
  base::json::Value attendees = base::json::Value::array();
  for (auto* p = icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY)) {
    if (auto* cutype = icalproperty_get_first_parameter(p, ICAL_CUTYPE_PARAMETER)) {
      const auto type = icalparameter_get_cutype(cutype);
      if (type == ICAL_CUTYPE_ROOM || type == ICAL_CUTYPE_RESOURCE) continue;
    }
    attendees.push_back(attendee_label(p));
  }
  record["attendees"] = std::move(attendees);
  if (const char* location = icalcomponent_get_location(event); location != nullptr) record["location"] = location;
  if (const char* notes = icalcomponent_get_description(event); notes != nullptr)
    record["notes"] = cut_characters(notes, kNotesCharacters);
  if (auto* url = icalcomponent_get_first_property(event, ICAL_URL_PROPERTY)) {
    if (const char* value = icalproperty_get_url(url); value != nullptr) record["url"] = value;
  }
  return record;
}

void collect_occurrence(icalcomponent* /*comp*/, icaltime_span* span, void* data) {
  auto* collect = static_cast<Collect*>(data);
  const double start_ms = static_cast<double>(span->start) * 1000.0;
  const double end_ms = static_cast<double>(span->end) * 1000.0;
  collect->out->push_back({start_ms, event_record(collect->event, *collect->calendar, start_ms, end_ms)});
}

std::mutex& store_mutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

}  // namespace

extern "C" {

int32_t tavrin_calendar_authorization(void) { return current_status(); }

int32_t tavrin_calendar_request_access(bool* granted, char** error) {
  *granted = false;
  *error = nullptr;
  const auto path = folder();
  if (!path) {
    *error = copy_text("the app data folder could not be found");
    return current_status();
  }
  std::error_code failure;
  fs::create_directories(*path, failure);
  if (!failure) fs::permissions(*path, fs::perms::owner_all, fs::perm_options::replace, failure);
  if (failure) {
    *error = copy_text(failure.message());
    return current_status();
  }
  *granted = true;
  return current_status();
}

uint64_t tavrin_calendar_change_count(void) {
  const auto path = folder();
  if (!path || !readable_folder(*path)) return 0;
  auto& state = changes();
  std::lock_guard lock(state.mutex);
  ensure_watch(state, *path);
  return state.count;
}

char* tavrin_calendar_calendars(void) {
  const auto path = folder();
  if (!path || !readable_folder(*path)) return nullptr;
  std::lock_guard lock(store_mutex());
  base::json::Value list = base::json::Value::array();
  for (const auto& calendar : read_calendars(*path))
    list.push_back(base::json::Value{{"id", calendar.id}, {"title", calendar.title}, {"source", "Files"}});
  return copy_text(base::json::to_text(list, base::json::Style::compact));
}

char* tavrin_calendar_events(double start_ms, double end_ms, int32_t limit) {
  const auto path = folder();
  if (!path || !readable_folder(*path)) return nullptr;
  std::lock_guard lock(store_mutex());
  std::vector<Occurrence> occurrences;
  icaltimezone* utc = icaltimezone_get_utc_timezone();
  const auto from = icaltime_from_timet_with_zone(static_cast<time_t>(start_ms / 1000.0), 0, utc);
  const auto to = icaltime_from_timet_with_zone(static_cast<time_t>(end_ms / 1000.0), 0, utc);
  for (const auto& calendar : read_calendars(*path)) {
    icalcomponent* root = calendar.root.value;
    const auto each = [&](icalcomponent* event) {
      if (icaltime_is_null_time(icalcomponent_get_dtstart(event))) return;  // no start: not placeable
      Collect collect{event, &calendar.id, &occurrences};
      icalcomponent_foreach_recurrence(event, from, to, &collect_occurrence, &collect);
    };
    if (icalcomponent_isa(root) == ICAL_VEVENT_COMPONENT) {
      each(root);
      continue;
    }
    for (auto* event = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); event != nullptr;
         event = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT))
      each(event);
  }
  std::stable_sort(occurrences.begin(), occurrences.end(),
                   [](const auto& a, const auto& b) { return a.start_ms < b.start_ms; });
  base::json::Value list = base::json::Value::array();
  const auto keep = static_cast<std::size_t>(std::max<int32_t>(limit, 0));
  for (std::size_t i = 0; i < occurrences.size() && i < keep; ++i) list.push_back(std::move(occurrences[i].record));
  return copy_text(base::json::to_text(list, base::json::Style::compact));
}

void tavrin_calendar_free_string(char* text) { std::free(text); }

}  // extern "C"
