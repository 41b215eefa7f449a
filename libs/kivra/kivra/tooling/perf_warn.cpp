#include "kivra/tooling/perf_warn.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/json_tree.hpp"
#include "base/thread.hpp"
#include "kivra/platform/ready_signal.hpp"

namespace kivra::tooling::perf_warn {

namespace budget {

thread_local std::uint32_t DEPTH = 0;
thread_local Times TIMES{};
thread_local Printed PRINTED{};

namespace {
std::once_flag decided;
Setting chosen;
thread_local std::optional<Setting> thread_override;

constexpr std::array<std::string_view, 10> kReasons{"poll",     "input",  "layout",  "read",  "dirty",
                                                    "relayout", "settle", "virtual", "route", "instant"};

Setting from_environment() {
  const char* text = std::getenv("KIVRA_COMMIT_BUDGET_MS");
  if (text == nullptr) return {};
  const auto ms = parse(text);
  return ms ? Setting{true, *ms} : Setting{};
}
}  // namespace

std::optional<double> parse(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  double ms = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !(ms > 0.0) || !std::isfinite(ms)) {
    return std::nullopt;
  }
  return ms;
}

Setting budget() {
  if (thread_override) return *thread_override;
  std::call_once(decided, [] { chosen = from_environment(); });
  return chosen;
}

void override_on_thread(std::optional<Setting> setting) { thread_override = setting; }

void add(std::size_t phase, double milliseconds) {
  if (phase < phase_count) TIMES[phase] += milliseconds;
}

std::string reason_names(std::uint16_t reasons) {
  std::string out;
  for (std::size_t bit = 0; bit < kReasons.size(); ++bit) {
    if ((reasons >> bit & 1U) == 0) continue;
    if (!out.empty()) out += ", ";
    out += kReasons[bit];
  }
  return out;
}

std::string report(const Times& times, double total_ms, double budget_ms, std::uint16_t reasons,
                   std::uint32_t suppressed) {
  // The budget as the shortest text that reads back: 8, not 8.0.
  std::string limit = base::json::format_double(budget_ms);
  if (limit.ends_with(".0")) limit.resize(limit.size() - 2);
  char buffer[192];
  std::snprintf(buffer, sizeof buffer, "kivra: commit took %.1f ms, over KIVRA_COMMIT_BUDGET_MS=%s: view %.1f, layout %.1f (text %.1f), apply %.1f ms",
                total_ms, limit.c_str(), times[0], times[2], times[3], times[5]);
  std::string line = buffer;
  // The part that took most; a tie goes to the later part.
  std::string_view most = "the view";
  double chosen = times[0];
  const std::array<std::pair<std::string_view, double>, 3> parts{
      {{"layout", std::max(times[2] - times[3], 0.0)}, {"text", times[3]}, {"apply", times[5]}}};
  for (const auto& [name, t] : parts) {
    if (t >= chosen) {
      most = name;
      chosen = t;
    }
  }
  if (chosen > 0) {
    std::snprintf(buffer, sizeof buffer, "; most in %.*s (%.0f%%)", static_cast<int>(most.size()), most.data(),
                  chosen * 100.0 / total_ms);
    line += buffer;
  }
  if (const std::string why = reason_names(reasons); !why.empty()) line += "; committed for " + why;
  if (suppressed > 0) line += " (" + std::to_string(suppressed) + " more over budget since the last line)";
  return line;
}

}  // namespace budget

namespace runq {

bool busy_with(std::optional<double> load, unsigned cpus) { return load && *load >= static_cast<double>(cpus); }

bool busy() {
  static std::mutex mutex;
  static std::optional<std::chrono::steady_clock::time_point> read_at;
  static bool result = false;
  const std::lock_guard lock(mutex);
  const auto now = std::chrono::steady_clock::now();
  if (read_at && std::chrono::duration_cast<std::chrono::seconds>(now - *read_at).count() <= 4) return result;
  double load = 0.0;
  const bool have_load = ::getloadavg(&load, 1) == 1;
  const auto cpus = static_cast<unsigned>(base::usable_cores());
  result = busy_with(have_load ? std::optional<double>(load) : std::nullopt, cpus);
  read_at = now;
  return result;
}

}  // namespace runq

namespace launch {

std::optional<std::chrono::milliseconds> since_launch() {
  const std::uint64_t ms = platform::ready_signal::since_launch_ms();
  if (ms == 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace launch

}  // namespace kivra::tooling::perf_warn
