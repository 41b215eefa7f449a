#include "kivra/tooling/frame_trace.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "base/json_tree.hpp"
#include "base/json_value.hpp"
#include "kivra/tooling/args.hpp"

namespace kivra::tooling::trace {

namespace {

using base::json::Value;

constexpr std::size_t kBufferBytes = 8192;

long long quantised(double v, double by) { return std::llround(v * by); }
double rounded(double v, double by) { return static_cast<double>(std::llround(v * by)) / by; }

// Compact, with members in ascending byte order of their keys, as every trace object is written.
std::string compact(const Value& v) {
  return base::json::to_text(v, base::json::Style::compact, base::json::KeyOrder::sorted);
}

}  // namespace

Trace Trace::open(const std::filesystem::path& path, float width, float height, double hz, float scale) {
  return open_clock(path, "virtual", width, height, hz, scale);
}

Trace Trace::open_clock(const std::filesystem::path& path, std::string_view clock, float width, float height,
                        double hz, float scale) {
  // A folder that cannot be made shows up as the file's own error below.
  if (path.has_parent_path()) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) args::die(path.string() + ": " + std::strerror(errno));
  Trace trace(file);
  Value header = Value::object();
  header["type"] = "header";
  header["launch"] = "kivra";
  header["width"] = static_cast<double>(width);
  header["height"] = static_cast<double>(height);
  header["hz"] = hz;
  header["scale"] = static_cast<double>(scale);
  header["platform"] = "kivra";
  header["units"] = "pt";
  header["clock"] = std::string(clock);
  // A wall clock's frame times are taken when the processor submits the frame.
  if (clock == "wall") header["timestamp"] = "cpu-submit";
  trace.write_line(compact(header));
  return trace;
}

Trace::Trace(std::FILE* file) : file_(file) { std::setvbuf(file_, nullptr, _IOFBF, kBufferBytes); }

Trace::Trace(Trace&& other) noexcept
    : all_elements(other.all_elements),
      file_(std::exchange(other.file_, nullptr)),
      ids_(std::move(other.ids_)),
      definitions_(std::move(other.definitions_)),
      geometry_(std::move(other.geometry_)) {}

Trace::~Trace() {
  // Errors while writing or flushing are ignored: the run has already done its work.
  if (file_ != nullptr) (void)std::fclose(file_);
}

std::uint32_t Trace::id(const std::string& path) {
  const auto next = static_cast<std::uint32_t>(ids_.size() + 1);
  return ids_.try_emplace(path, next).first->second;
}

void Trace::write_line(const std::string& line) {
  (void)std::fwrite(line.data(), 1, line.size(), file_);
  (void)std::fputc('\n', file_);
}

void Trace::frame(const reads::RuntimeReads& window, const std::optional<FrameInfo>& info, double t_ms,
                  double cpu_ms) {
  const std::vector<reads::ElementRecord> listing = window.listing();
  const auto traced = [&](const reads::ElementRecord& e) { return all_elements || e.key || e.name; };
  Value defined = Value::array();
  Value placed = Value::array();
  std::set<std::uint32_t> seen;
  for (const reads::ElementRecord& e : listing) {
    if (!traced(e)) continue;
    const std::uint32_t element = id(e.path);
    seen.insert(element);
    const std::string name = e.name.value_or(e.path);
    auto definition = std::tuple<std::string, std::string, std::string>{name, "kivra", "kivra"};
    if (auto at = definitions_.find(element); at == definitions_.end() || at->second != definition) {
      definitions_[element] = definition;
      Value m = Value::object();
      m["id"] = element;
      m["cls"] = "kivra";
      m["nm"] = name;
      m["host"] = "kivra";
      m["role"] = e.role;
      // The parent is named only when the trace follows it too.
      if (e.parent && *e.parent < listing.size() && traced(listing[*e.parent])) m["pv"] = id(listing[*e.parent].path);
      defined.push_back(std::move(m));
    }
    bool displaced = false;
    for (std::size_t k = 0; k < 4; ++k) displaced = displaced || std::fabs(e.rect[k] - e.target[k]) > 0.5F;
    Geometry g;
    for (std::size_t k = 0; k < 4; ++k) {
      g.rect[k] = quantised(e.rect[k], 100);
      g.layout[k] = quantised(e.target[k], 100);
    }
    g.opacity = quantised(e.opacity, 1000);
    g.radius = quantised(e.radius, 100);
    g.flags = (e.moving ? 1U : 0U) | (displaced ? 8U : 0U) | (window.reduced_motion() ? 3U << 8 : 0U);
    if (auto at = geometry_.find(element); at != geometry_.end() && at->second == g) continue;
    geometry_[element] = g;
    Value row = Value::array({element, rounded(e.rect[0], 100), rounded(e.rect[1], 100), rounded(e.rect[2], 100),
                              rounded(e.rect[3], 100), rounded(e.opacity, 1000), rounded(e.radius, 100), g.flags});
    if (displaced) {
      for (std::size_t k = 0; k < 4; ++k) row.push_back(rounded(e.target[k], 100));
    }
    placed.push_back(std::move(row));
  }
  Value gone = Value::array();
  for (auto at = geometry_.begin(); at != geometry_.end();) {
    if (seen.contains(at->first)) {
      ++at;
      continue;
    }
    gone.push_back(at->first);
    at = geometry_.erase(at);
  }

  Value line = Value::object();
  line["t"] = rounded(t_ms, 1000);
  line["n"] = 1;
  Value quality = Value::object();
  quality["cpu_ms"] = cpu_ms;
  quality["scene_edges"] = 0;
  quality["position_error_px"] = 0.0;
  quality["retarget_lanes"] = 0;
  quality["velocity_error_pt_s"] = 0.0;
  quality["animating"] = window.animating();
  quality["why"] = Value::array();
  line["quality"] = std::move(quality);
  if (!defined.empty()) line["m"] = std::move(defined);
  if (!placed.empty()) line["e"] = std::move(placed);
  if (!gone.empty()) line["g"] = std::move(gone);
  std::string text = compact(line);
  if (info && info->target_ms) {
    text.pop_back();
    text += ",\"target_ms\":" + compact(Value(*info->target_ms)) + "}";
  }
  write_line(text);
}

}  // namespace kivra::tooling::trace
