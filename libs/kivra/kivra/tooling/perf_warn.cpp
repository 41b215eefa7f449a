#include "kivra/tooling/perf_warn.hpp"

#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <string_view>

namespace kivra::tooling::perf_warn::budget {

thread_local std::uint32_t DEPTH = 0;
thread_local Times TIMES{};
thread_local Printed PRINTED{};

namespace {
std::once_flag decided;
Setting chosen;
thread_local std::optional<Setting> thread_override;

Setting from_environment() {
  const char* text = std::getenv("KIVRA_FRAME_BUDGET_MS");
  if (text == nullptr) return {};
  double ms = 0.0;
  const std::string_view view(text);
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), ms);
  if (error != std::errc() || end != view.data() + view.size() || !(ms > 0.0)) return {};
  return Setting{true, ms};
}
}  // namespace

Setting budget() {
  if (thread_override) return *thread_override;
  std::call_once(decided, [] { chosen = from_environment(); });
  return chosen;
}

void override_on_thread(std::optional<Setting> setting) { thread_override = setting; }

void add(std::size_t phase, double milliseconds) {
  if (phase < phase_count) TIMES[phase] += milliseconds;
}

std::string report(const Times& times, std::uint16_t reasons, std::uint32_t suppressed, double elapsed_ms,
                   double budget_ms) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "kivra: commit took %.1f ms (budget %.1f ms): phases", elapsed_ms, budget_ms);
  std::string line = buffer;
  for (const double t : times) {
    std::snprintf(buffer, sizeof buffer, " %.1f", t);
    line += buffer;
  }
  std::snprintf(buffer, sizeof buffer, ", reasons 0x%x", static_cast<unsigned>(reasons));
  line += buffer;
  if (suppressed > 0) line += ", " + std::to_string(suppressed) + " held back";
  return line;
}

}  // namespace kivra::tooling::perf_warn::budget
