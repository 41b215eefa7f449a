#include "kivra/tooling/frame_trace.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json_tree.hpp"
#include "base/json_value.hpp"
#include "kivra/tooling/args.hpp"
#include "kivra_motion/trace.hpp"

namespace kivra::tooling::trace {

namespace {

using base::json::Value;
namespace pt = frame::present_time;

constexpr std::size_t kBufferBytes = 8192;
constexpr std::uint32_t kQueuedFrames = 32;

long long quantised(double v, double by) { return std::llround(v * by); }
double rounded(double v, double by) { return static_cast<double>(std::llround(v * by)) / by; }

// Compact, with members in ascending byte order of their keys, as every trace object is written.
std::string compact(const Value& v) {
  return base::json::to_text(v, base::json::Style::compact, base::json::KeyOrder::sorted);
}

}  // namespace

struct Trace::State {
  struct Geometry {
    std::array<long long, 4> rect{};
    long long opacity = 0;
    long long radius = 0;
    std::uint32_t flags = 0;
    std::array<long long, 4> layout{};
    friend bool operator==(const Geometry&, const Geometry&) = default;
  };
  // A node's motion targets as last traced: position, size and offset pairs, then the scale.
  struct Targets {
    std::array<long long, 2> position{};
    std::array<long long, 2> size{};
    std::array<long long, 2> offset{};
    long long scale = 0;
  };

  std::filesystem::path path;
  std::FILE* file = nullptr;
  bool write_failed = false;  // told once per trace
  std::optional<pt::Presents> presents;
  frame::surface_stats::StatsHandle surface;
  std::function<std::string()> app_stats;
  kivra_motion::trace::TraceChannels channels;
  std::unordered_map<std::string, std::uint32_t> ids;
  // The element's two channel names and the scale and blur they last sampled.
  struct Channels {
    std::pair<std::string, std::string> names;
    float scale = 0.0F;
    float blur = 0.0F;
  };
  // What the trace keeps of an element, at its id (ids are dense from 1).
  struct Element {
    // (name, class, host) as last defined; kept when the element goes.
    std::optional<std::tuple<std::string, std::string, std::string>> definition;
    // What the last line placed; set while the element is traced.
    std::optional<Geometry> geometry;
    // The scroll offsets last written, both 0 when none were.
    std::array<long long, 2> scroll{};
    std::optional<Channels> channels;
    std::optional<Targets> targets;
    // The last line that traced the element.
    std::uint64_t seen = 0;
  };
  std::vector<Element> elements{1};
  // The elements the last line traced, ascending.
  std::vector<std::uint32_t> traced_before;
  std::uint64_t lines = 0;
  // The window's listing as the last line read it, whose unchanged records the next line takes
  // over.
  reads::KeptListing kept_listing;

  std::uint32_t id(const std::string& element) {
    const auto next = static_cast<std::uint32_t>(ids.size() + 1);
    const auto [at, made] = ids.try_emplace(element, next);
    if (made) elements.resize(next + 1);
    return at->second;
  }

  // A failed write or flush is told once; the run goes on, as it would without its trace.
  void check(bool ok) {
    if (ok || write_failed) return;
    write_failed = true;
    std::fprintf(stderr, "kivra: %s: %s\n", path.c_str(), std::strerror(errno));
  }
  void write(std::string_view text) {
    if (file == nullptr) return;
    check(std::fwrite(text.data(), 1, text.size(), file) == text.size());
  }
  void flush() {
    if (file != nullptr) check(std::fflush(file) == 0);
  }
  void write_finished() {
    presents->flush([this](const std::string& line) { write(line); }, false);
  }
  void write_all() {
    presents->flush([this](const std::string& line) { write(line); }, true);
  }
  void settle(std::chrono::milliseconds timeout) {
    if (!presents) return;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      presents->poll();
      const bool outstanding = std::ranges::any_of(presents->pending(), [](const pt::PendingLine& l) {
        return l.id && l.state == pt::PendingLine::State::waiting;
      });
      if (!outstanding || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    presents->poll();
    write_all();
  }

  std::string line(reads::RuntimeReads& window, const std::optional<FrameInfo>& info, double t_ms, double cpu_ms,
                   bool all_elements);
  void close();
};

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
  std::setvbuf(file, nullptr, _IOFBF, kBufferBytes);
  auto state = std::make_unique<State>();
  state->path = path;
  state->file = file;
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
  state->write(compact(header) + "\n");
  return Trace(std::move(state));
}

Trace::Trace(std::unique_ptr<State> state) : state_(std::move(state)) {}

Trace::Trace(Trace&& other) noexcept : all_elements(other.all_elements), state_(std::move(other.state_)) {}

Trace::~Trace() {
  if (state_) state_->close();
}

void Trace::State::close() {
  if (surface) {
    std::fprintf(stderr, "kivra: frames %s\n", frames_line(frame::surface_stats::read(surface)).c_str());
    if (app_stats) std::fprintf(stderr, "kivra: app %s\n", app_stats().c_str());
  }
  if (presents) {
    settle(std::chrono::milliseconds(150));
    flush();
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in && (text << in.rdbuf())) {
      if (const auto summary = summarize(text.str())) std::fprintf(stderr, "%s\n", summary->text().c_str());
    }
  }
  if (file != nullptr) {
    check(std::fclose(file) == 0);
    file = nullptr;
  }
}

void Trace::record_presents(std::shared_ptr<pt::Source> log, pt::Instant start) {
  state_->presents.emplace(std::move(log), start);
}

void Trace::record_surface(frame::surface_stats::StatsHandle stats, std::function<std::string()> app_stats) {
  state_->surface = std::move(stats);
  state_->app_stats = std::move(app_stats);
}

std::uint32_t Trace::id(const std::string& path) { return state_->id(path); }

void Trace::settle_presents(std::chrono::milliseconds timeout) { state_->settle(timeout); }

void Trace::frame(reads::RuntimeReads& window, const std::optional<FrameInfo>& info, double t_ms, double cpu_ms) {
  std::string text = state_->line(window, info, t_ms, cpu_ms, all_elements);
  if (!state_->presents) {
    state_->write(text + "}\n");
    return;
  }
  pt::PendingLine pending;
  pending.id = info ? info->number : std::nullopt;
  pending.continues = !info || info->continuous;
  pending.line = std::move(text);
  state_->presents->queue(std::move(pending));
  state_->presents->poll();
  state_->write_finished();
}

// The frame's line without its closing brace.
std::string Trace::State::line(reads::RuntimeReads& window, const std::optional<FrameInfo>& info, double t_ms,
                               double cpu_ms, bool all_elements) {
  const std::vector<reads::ElementRecord>& listing = window.listing_into(kept_listing);
  const auto traced = [&](const reads::ElementRecord& e) {
    return !e.excluded && (all_elements || e.key || e.trace_name || e.name);
  };
  const bool suppressed = window.motion_suppressed();
  const bool reduced = window.reduced_motion();
  Value defined = Value::array();
  Value placed = Value::array();
  Value scrolled = Value::array();
  Value retargets = Value::array();
  const std::uint64_t now_line = ++lines;
  std::vector<std::pair<std::uint32_t, const reads::ElementRecord*>> traced_now;
  traced_now.reserve(listing.size());
  static const std::string kKivra = "kivra";
  for (const reads::ElementRecord& e : listing) {
    if (!traced(e)) continue;
    const std::uint32_t element = id(e.path);
    Element& kept = elements[element];
    // An element listed twice is traced once.
    if (kept.seen == now_line) continue;
    kept.seen = now_line;
    traced_now.emplace_back(element, &e);
    const std::string& name = e.trace_name ? *e.trace_name : e.name ? *e.name : e.path;
    const std::string& cls = e.trace_names ? e.trace_names->first : kKivra;
    const std::string& host = e.trace_names ? e.trace_names->second : kKivra;
    if (!kept.definition || std::get<0>(*kept.definition) != name || std::get<1>(*kept.definition) != cls ||
        std::get<2>(*kept.definition) != host) {
      kept.definition.emplace(name, cls, host);
      Value m = Value::object();
      m["id"] = element;
      m["cls"] = cls;
      m["nm"] = name;
      m["host"] = host;
      m["role"] = e.role;
      // The parent is named only when the trace follows it too.
      if (e.parent && *e.parent < listing.size() && traced(listing[*e.parent])) m["pv"] = id(listing[*e.parent].path);
      defined.push_back(std::move(m));
    }

    // The element's scale and blur channels, sampled again only when they or their names change.
    Element& at = elements[element];  // `id` above may have grown the table
    const bool renamed = !at.channels || at.channels->names.first.size() != name.size() + 6 ||
                         !at.channels->names.first.starts_with(name);
    if (renamed || at.channels->scale != e.scale || at.channels->blur != e.blur) {
      std::pair<std::string, std::string> names{name + ".scale", name + ".blur"};
      channels.sample(names.first, "position", e.scale);
      channels.owner(names.first, element, "ratio");
      channels.sample(names.second, "position", e.blur);
      channels.owner(names.second, element, "pt");
      if (at.channels) {
        for (const std::string& old : {at.channels->names.first, at.channels->names.second}) {
          if (old != names.first && old != names.second) channels.remove(old);
        }
      }
      at.channels = Channels{std::move(names), e.scale, e.blur};
    }

    bool displaced = false;
    for (std::size_t k = 0; k < 4; ++k) displaced = displaced || std::fabs(e.rect[k] - e.target[k]) > 0.5F;
    const auto [settling, in_scroller, carried] = e.interaction;
    std::uint32_t shifted = e.intent | (suppressed ? 0x33U : 0U) | (reduced ? 3U : 0U) |
                            (settling ? 0x22U : (carried ? 1U << 5 : 0U));
    const std::uint32_t flags = ((e.moving || settling) ? 1U : 0U) | (in_scroller ? 4U : 0U) | (displaced ? 8U : 0U) |
                                (e.empty ? 64U : 0U) | (shifted << 8);

    const std::array<long long, 2> offsets{quantised(e.scroll[0], 100), quantised(e.scroll[1], 100)};
    if (offsets != at.scroll) {
      scrolled.push_back(Value::array({element, offsets[0] / 100.0, offsets[1] / 100.0}));
      at.scroll = offsets;
    }

    Geometry g;
    for (std::size_t k = 0; k < 4; ++k) {
      g.rect[k] = quantised(e.rect[k], 100);
      g.layout[k] = quantised(e.target[k], 100);
    }
    g.opacity = quantised(e.opacity, 1000);
    g.radius = quantised(e.radius, 100);
    g.flags = flags;
    if (at.geometry && *at.geometry == g) continue;
    at.geometry = g;
    Value row = Value::array({element, rounded(e.rect[0], 100), rounded(e.rect[1], 100), rounded(e.rect[2], 100),
                              rounded(e.rect[3], 100), rounded(e.opacity, 1000), rounded(e.radius, 100), flags});
    if (displaced) {
      for (std::size_t k = 0; k < 4; ++k) row.push_back(rounded(e.target[k], 100));
    }
    placed.push_back(std::move(row));
  }

  // The elements the last line traced that this one does not, in ascending order.
  Value gone = Value::array();
  Value hidden = Value::array();
  for (const std::uint32_t element : traced_before) {
    Element& was = elements[element];
    if (was.seen == now_line) continue;
    was.scroll = {};
    was.targets.reset();
    if (was.channels) {
      channels.remove(was.channels->names.first);
      channels.remove(was.channels->names.second);
      was.channels.reset();
    }
    if (suppressed && was.geometry) {
      const auto& r = was.geometry->rect;
      hidden.push_back(Value::array({element, r[0] / 100.0, r[1] / 100.0, r[2] / 100.0, r[3] / 100.0, 20, 0}));
    }
    was.geometry.reset();
    gone.push_back(element);
  }
  traced_before.clear();
  for (const auto& [element, e] : traced_now) traced_before.push_back(element);
  std::ranges::sort(traced_before);

  Value line = Value::object();
  line["t"] = rounded(t_ms, 1000);
  line["n"] = 1;

  // Retargets: a node's layout box or scale changed since the last frame it was traced in.
  for (const auto& [element, e] : traced_now) {
    const Targets now{{quantised(e->target[0], 10000), quantised(e->target[1], 10000)},
                      {quantised(e->target[2], 10000), quantised(e->target[3], 10000)},
                      {0, 0},
                      quantised(e->scale, 10000)};
    std::optional<Targets>& kept = elements[element].targets;
    if (!kept) {
      kept = now;
      continue;
    }
    const Targets& then = *kept;
    std::uint32_t moved = 0;
    if (now.scale != then.scale) {
      moved = 15;
    } else {
      if (now.position[0] != then.position[0] || now.offset[0] != then.offset[0]) moved |= 1;
      if (now.position[1] != then.position[1] || now.offset[1] != then.offset[1]) moved |= 2;
    }
    std::uint32_t lanes = moved;
    if (now.size[0] != then.size[0]) lanes |= 4;
    if (now.size[1] != then.size[1]) lanes |= 8;
    kept = now;
    if (lanes != 0) retargets.push_back(Value::array({element, lanes, moved}));
  }
  if (!retargets.empty()) line["retarget"] = std::move(retargets);

  if (window.pressing()) line["k"] = 1;

  const reads::SceneQuality scene = window.take_scene_quality();
  Value quality = Value::object();
  quality["cpu_ms"] = cpu_ms;
  quality["scene_edges"] = static_cast<std::uint64_t>(scene.edges);
  quality["position_error_px"] = static_cast<double>(scene.position_error_px);
  quality["retarget_lanes"] = scene.retargets ? scene.retargets->first : 0U;
  quality["velocity_error_pt_s"] = scene.retargets ? static_cast<double>(scene.retargets->second) : 0.0;
  const bool animating = window.animating();
  quality["animating"] = animating;
  Value why = Value::array();
  if (animating) {
    for (const std::string& source : window.animation_sources()) why.push_back(source);
  }
  quality["why"] = std::move(why);
  line["quality"] = std::move(quality);

  std::vector<reads::RunningTrack> running = window.running_tracks();
  std::ranges::sort(running);
  if (!running.empty()) {
    Value tracks = Value::array();
    for (const reads::RunningTrack& t : running) {
      const auto known = ids.find(t.element);
      Value element = known != ids.end() ? Value(known->second) : Value(t.element);
      tracks.push_back(Value::array({std::move(element), t.property, t.queued ? 1 : 0}));
    }
    line["tk"] = std::move(tracks);
  }

  std::vector<std::string> events = window.take_event_log();
  if (!events.empty()) {
    Value ev = Value::array();
    for (std::string& event : events) ev.push_back(std::move(event));
    line["ev"] = std::move(ev);
  }

  if (!defined.empty()) line["m"] = std::move(defined);
  if (!placed.empty()) line["e"] = std::move(placed);
  if (!gone.empty()) line["g"] = std::move(gone);
  if (!scrolled.empty()) line["sc"] = std::move(scrolled);
  if (!hidden.empty()) line["ai"] = std::move(hidden);

  for (const auto& [name, kind, value] : window.channel_samples()) channels.sample(name, kind, value);

  std::string text = compact(line);
  text.pop_back();
  channels.write_json(text);
  if (info && info->target_ms) text += ",\"target_ms\":" + compact(Value(*info->target_ms));
  return text;
}

std::optional<pt::Summary> summarize(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  std::size_t at = 0;
  std::optional<base::json::Node> header;
  for (; at < lines.size() && !header; ++at) {
    if (auto parsed = base::json::parse_tree(lines[at])) header = std::move(*parsed);
  }
  if (!header) return std::nullopt;
  pt::Summary summary;
  if (const auto* hz = header->find("hz"); hz != nullptr && hz->is_number() && hz->as_double() > 0) {
    summary.hz = hz->as_double();
  }
  bool timed = false;
  std::vector<double> intervals;
  std::vector<double> lags;
  for (; at < lines.size(); ++at) {
    auto parsed = base::json::parse_tree(lines[at]);
    if (!parsed || parsed->find("t") == nullptr) continue;
    ++summary.frames;
    const auto* present = parsed->find("present_ms");
    if (present == nullptr) continue;
    timed = true;
    if (!present->is_number()) {
      ++summary.skipped;
      continue;
    }
    ++summary.presented;
    if (const auto* dt = parsed->find("present_dt_ms"); dt != nullptr && dt->is_number()) intervals.push_back(dt->as_double());
    if (const auto* target = parsed->find("target_ms"); target != nullptr && target->is_number()) {
      lags.push_back(present->as_double() - target->as_double());
    }
  }
  if (!timed) return std::nullopt;
  summary.bunched = static_cast<std::uint64_t>(std::ranges::count_if(intervals, [](double v) { return v < 2.0; }));
  const double late = 1500.0 / summary.hz;
  summary.missed = static_cast<std::uint64_t>(std::ranges::count_if(intervals, [&](double v) { return v > late; }));
  summary.interval = pt::percentiles(std::move(intervals));
  summary.lag = pt::percentiles(std::move(lags));
  return summary;
}

std::string frames_line(const frame::surface_stats::SurfaceStats& stats) {
  const auto& r = stats.rates;
  const auto& t = stats.totals;
  return fmt::format(
      "{}: {} redraws/s ({} unpaced), {} presents/s, {} failed acquires/s (occluded {}, timeout {}, outdated {}), {} "
      "skipped/s, {} loop turns/s ({} wakes); totals {} presents, {} failed, {} skipped; pacing: {}",
      stats.label, r.redraws, r.unpaced, r.presented, r.failed(), r.occluded, r.timeout, r.outdated, r.skipped, r.turns,
      r.wakes, t.presented, t.failed(), t.skipped, stats.pacing.text());
}

}  // namespace kivra::tooling::trace
