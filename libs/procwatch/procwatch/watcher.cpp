// The watcher's rules, the texts of its events and the JSON of a snapshot.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>

#include "base/json_tree.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "procwatch/procwatch.hpp"

namespace procwatch {

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGiB = 1024.0 * kMiB;

std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

std::int64_t signed_bytes(std::uint64_t bytes) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, std::numeric_limits<std::int64_t>::max()));
}

std::string size_of(std::uint64_t bytes) { return format_size(signed_bytes(bytes)); }

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

// A name as the JSON carries it: without double quotes, backslashes and control characters,
// so that nothing in it needs escaping.
std::string json_name(std::string_view raw) {
  const std::string text = base::unicode::utf8_lossy(raw);
  std::string kept;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto d = base::unicode::decode_first(rest);
    const char32_t c = d.c;
    if (c != U'"' && c != U'\\' && c >= 32 && !(c >= 127 && c <= 159)) kept.append(rest.substr(0, d.length));
    rest.remove_prefix(d.length);
  }
  return base::json::to_text(base::json::Value(kept), base::json::Style::compact);
}

template <class List>
std::string json_object(const List& members) {
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += ',';
    out += json_name(members[i].first) + ":" + std::to_string(members[i].second);
  }
  return out + "}";
}

std::int64_t gauge_sum(const Snapshot& s) {
  std::int64_t sum = 0;
  for (const auto& [name, value] : s.gauges) sum += value;
  return sum;
}

// The newest entry at least `window` old, else the oldest.
std::size_t baseline_index(const std::vector<std::pair<Instant, Snapshot>>& history, Instant now, Duration window) {
  for (std::size_t i = history.size(); i-- > 0;) {
    if (now - history[i].first >= window) return i;
  }
  return 0;
}

}  // namespace

std::string format_size(std::int64_t bytes) {
  const double b = static_cast<double>(std::max<std::int64_t>(bytes, 0));
  if (b < kGiB) return fixed(b / kMiB, 0) + " MB";
  if (b < 10 * kGiB) return fixed(b / kGiB, 1) + " GB";
  return fixed(b / kGiB, 0) + " GB";
}

double Snapshot::exited_cpu_s() const {
  double sum = 0;
  for (const auto& t : threads) sum += t.cpu_s;
  return std::max(cpu_s - sum, 0.0);
}

std::string Snapshot::to_json() const {
  std::string out = "{\"pid\":" + std::to_string(pid) + ",\"footprint\":" + std::to_string(footprint) +
                    ",\"footprint_peak\":" + std::to_string(footprint_peak) +
                    ",\"resident\":" + std::to_string(resident) + ",\"cpu_s\":" + fixed(cpu_s, 3) +
                    ",\"exited_cpu_s\":" + fixed(exited_cpu_s(), 3) + ",\"fds\":" + std::to_string(fds) +
                    ",\"threads\":[";
  for (std::size_t i = 0; i < threads.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"name\":" + json_name(threads[i].name) + ",\"cpu_s\":" + fixed(threads[i].cpu_s, 3) + "}";
  }
  out += "]";
  if (heap) {
    out += ",\"heap\":{\"live\":" + std::to_string(heap->live) + ",\"peak\":" + std::to_string(heap->peak) +
           ",\"allocations\":" + std::to_string(heap->allocations) + ",\"largest\":" +
           std::to_string(heap->largest) + ",\"big_live\":" + std::to_string(heap->big_live) +
           ",\"big_blocks\":" + std::to_string(heap->big_blocks) + ",\"tags\":" + json_object(heap->tags) + "}";
  }
  out += ",\"gauges\":" + json_object(gauges);
  if (heap) {
    out += ",\"unaccounted\":" +
           std::to_string(signed_bytes(footprint) - std::max<std::int64_t>(heap->live, 0) - gauge_sum(*this));
  }
  return out + "}";
}

std::string Snapshot::detail_text() const {
  std::string out;
  if (heap) {
    if (heap->big_blocks == 0) {
      out += "; heap " + format_size(heap->live) + " live (peak " + format_size(heap->peak) + ")";
    } else {
      out += "; heap " + format_size(heap->live) + " live, " + format_size(heap->big_live) + " in " +
             std::to_string(heap->big_blocks) + " big blocks, largest request " +
             size_of(heap->largest);
    }
  }
  std::string gauge_text;
  for (const auto& [name, value] : gauges) {
    if (value <= 0) continue;
    if (!gauge_text.empty()) gauge_text += ", ";
    gauge_text += name + " " + format_size(value);
  }
  if (!gauge_text.empty()) out += "; " + gauge_text;
  if (heap) {
    out += "; unaccounted " +
           format_size(signed_bytes(footprint) - std::max<std::int64_t>(heap->live, 0) - gauge_sum(*this));
  }
  return out;
}

std::string busiest(const Snapshot& current, const Snapshot& baseline, double elapsed) {
  std::map<std::uint64_t, double> before;
  for (const auto& t : baseline.threads) before.emplace(t.handle, t.cpu_s);
  std::vector<std::pair<std::string, double>> entries;
  double sum = 0;
  for (const auto& t : current.threads) {
    const auto found = before.find(t.handle);
    const double delta = std::max(t.cpu_s - (found == before.end() ? 0.0 : found->second), 0.0);
    sum += delta;
    entries.emplace_back(t.name.empty() ? "unnamed" : t.name, delta);
  }
  const double exited = current.cpu_s - baseline.cpu_s - sum;
  if (exited > 0.01 * elapsed) entries.emplace_back("exited threads", exited);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string out;
  for (std::size_t i = 0; i < entries.size() && i < 4; ++i) {
    if (entries[i].second <= 0) continue;
    if (!out.empty()) out += ", ";
    out += entries[i].first + " " + fixed(entries[i].second * 100 / std::max(elapsed, 1e-9), 0) + "%";
  }
  return out;
}

std::vector<Event> Watcher::observe(Instant now, const Snapshot& snapshot) {
  auto age = [&](Instant t) { return now > t ? now - t : Duration::zero(); };

  // Keep one sample at least a full window old as the baseline; drop what is older.
  const Duration keep = std::max(growth_window, cpu_window);
  for (std::size_t i = history.size(); i-- > 0;) {
    if (age(history[i].first) >= keep) {
      history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  history.emplace_back(now, snapshot);

  std::vector<Event> events;
  const std::string prefix(name);
  const std::string detail = snapshot.detail_text();

  const std::uint64_t doubled = last_footprint_warning > std::numeric_limits<std::uint64_t>::max() / 2
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : 2 * last_footprint_warning;
  if (snapshot.footprint >= footprint_warn && snapshot.footprint >= doubled) {
    last_footprint_warning = snapshot.footprint;
    events.push_back({prefix + ": warning: footprint " + size_of(snapshot.footprint) + " (peak " +
                          size_of(snapshot.footprint_peak) + ")" + detail,
                      EventKind::Footprint});
  }

  {
    const std::size_t base = baseline_index(history, now, growth_window);
    bool steady = seconds(age(history[base].first)) >= 0.9 * seconds(growth_window);
    for (std::size_t i = base + 1; steady && i < history.size(); ++i) {
      if (history[i].second.footprint < history[i - 1].second.footprint) steady = false;
    }
    if (steady) {
      const std::uint64_t from = history[base].second.footprint;
      const std::uint64_t growth = snapshot.footprint > from ? snapshot.footprint - from : 0;
      if (growth >= growth_warn && (!last_growth_warning || age(*last_growth_warning) >= growth_window)) {
        last_growth_warning = now;
        events.push_back({prefix + ": warning: footprint grew " + size_of(growth) + " in " +
                              fixed(seconds(growth_window), 0) + "s to " + size_of(snapshot.footprint) + detail,
                          EventKind::Growth});
      }
    }
  }

  {
    const std::size_t base = baseline_index(history, now, cpu_window);
    const double elapsed = seconds(age(history[base].first));
    if (elapsed >= 0.9 * seconds(cpu_window)) {
      const Snapshot& baseline = history[base].second;
      const double rate = (snapshot.cpu_s - baseline.cpu_s) / std::max(elapsed, 1e-9);
      if (rate >= cpu_warn && (!last_cpu_warning || age(*last_cpu_warning) >= cpu_window)) {
        last_cpu_warning = now;
        events.push_back({prefix + ": warning: " + fixed(rate * 100, 0) + "% CPU over " + fixed(elapsed, 0) +
                              "s: " + busiest(snapshot, baseline, elapsed),
                          EventKind::Cpu});
      }
    }
  }

  if (status_every && (!last_status || age(*last_status) >= *status_every)) {
    last_status = now;
    events.push_back({prefix + ": footprint " + size_of(snapshot.footprint) + " (peak " +
                          size_of(snapshot.footprint_peak) + "), resident " + size_of(snapshot.resident) +
                          ", CPU " + fixed(snapshot.cpu_s, 1) + "s (" + fixed(snapshot.exited_cpu_s(), 1) +
                          "s in exited threads), " + std::to_string(snapshot.threads.size()) + " threads, " +
                          std::to_string(snapshot.fds) + " fds" + detail,
                      EventKind::Status});
  }
  return events;
}

void LatestSnapshot::store(Snapshot snapshot) {
  const std::scoped_lock lock(mutex_);
  snapshot_ = std::move(snapshot);
}

std::optional<Snapshot> LatestSnapshot::get() const {
  const std::scoped_lock lock(mutex_);
  return snapshot_;
}

bool watch_step(Watcher& watcher, const std::function<void(const Event&)>& report) {
  auto s = snapshot();
  if (!s) return false;
  for (const auto& event : watcher.observe(Clock::now(), *s)) report(event);
  LATEST.store(std::move(*s));
  return true;
}

void report_event(const Event& event, std::string_view log_target) {
  std::fprintf(stderr, "%s\n", event.text.c_str());
  if (event.kind != EventKind::Status) BASE_WARN(log_target, "process watch", {"event", event.text});
}

std::optional<std::jthread> start(std::string thread_name, Watcher watcher, std::function<void(const Event&)> report) {
  if (!snapshot()) return std::nullopt;
  auto thread = base::try_spawn(std::move(thread_name), [watcher = std::move(watcher),
                                                         report = std::move(report)](std::stop_token stop) mutable {
    std::mutex mutex;
    std::condition_variable_any wake;
    while (!stop.stop_requested()) {
      watch_step(watcher, report);
      std::unique_lock lock(mutex);
      // Sleeps the interval, or less when the thread is asked to stop.
      wake.wait_for(lock, stop, watcher.interval, [] { return false; });
    }
  });
  if (!thread) return std::nullopt;
  return std::move(*thread);
}

}  // namespace procwatch
