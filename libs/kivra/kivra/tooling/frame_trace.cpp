#include "kivra/tooling/frame_trace.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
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

// The closing line: {"frames": the frame lines, "type": "summary"}, with the presentation
// summary's counts and its interval and lag percentiles (p50, p95, max) when frames were timed.
Value summary_line(std::uint64_t frames, const std::optional<pt::Summary>& summary) {
  Value line = Value::object();
  line["type"] = "summary";
  line["frames"] = frames;
  if (!summary) return line;
  line["hz"] = summary->hz;
  line["presented"] = summary->presented;
  line["skipped"] = summary->skipped;
  line["bunched"] = summary->bunched;
  line["missed"] = summary->missed;
  const auto triple = [](const pt::Triple& t) {
    Value v = Value::array();
    for (const double x : {t.p50, t.p95, t.max}) v.push_back(x);
    return v;
  };
  if (summary->interval) line["interval_ms"] = triple(*summary->interval);
  if (summary->lag) line["lag_ms"] = triple(*summary->lag);
  return line;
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
  // What the last line read of the record at each place of the listing, and the element it
  // found there.
  struct Slot {
    std::string path;
    std::uint32_t id = 0;  // none yet
    // The line that traced the record here in full or found it reading the same; 0 when the
    // last line traced nothing here.
    std::uint64_t line = 0;
    std::array<float, 4> rect{};
    std::array<float, 4> target{};
    std::array<float, 2> scroll{};
    float opacity = 0.0F;
    float radius = 0.0F;
    float scale = 0.0F;
    float blur = 0.0F;
    std::uint32_t intent = 0;
    bool moving = false;
    bool empty = false;
    bool excluded = false;
    bool keyed = false;
    std::array<bool, 3> interaction{};
    std::optional<std::string> name;
    std::optional<std::string> trace_name;
    std::optional<std::pair<std::string, std::string>> trace_names;

    bool reads_as(const reads::ElementRecord& e) const;
    void take(const reads::ElementRecord& e);
  };
  std::vector<Slot> slots;
  // Motion suppressed, reduced motion and every element traced, as the last line read them.
  std::array<bool, 3> last_window_state{};
  // The line being written and its lists, each open (its key and entries) while it has entries;
  // kept from line to line for their room.
  std::string out;
  std::string defined;
  std::string placed;
  std::string scrolled;
  std::string retargets;
  std::string gone;
  std::string hidden;
  std::vector<std::uint32_t> traced_now;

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

  void line(reads::RuntimeReads& window, const std::optional<FrameInfo>& info, double t_ms, double cpu_ms,
            bool all_elements, bool shortcuts);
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

Trace::Trace(Trace&& other) noexcept
    : all_elements(other.all_elements), shortcuts(other.shortcuts), state_(std::move(other.state_)) {}

Trace::~Trace() {
  if (state_) state_->close();
}

void Trace::State::close() {
  if (surface) {
    std::fprintf(stderr, "kivra: frames %s\n", frames_line(frame::surface_stats::read(surface)).c_str());
    if (app_stats) std::fprintf(stderr, "kivra: app %s\n", app_stats().c_str());
  }
  std::optional<pt::Summary> summary;
  if (presents) {
    settle(std::chrono::milliseconds(150));
    flush();
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in && (text << in.rdbuf())) {
      summary = summarize(text.str());
      if (summary) std::fprintf(stderr, "%s\n", summary->text().c_str());
    }
  }
  // The file's last line says that the trace closed and what it holds, so that a reader tells a
  // whole trace from one cut short.
  write(compact(summary_line(lines, summary)) + "\n");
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
  state_->line(window, info, t_ms, cpu_ms, all_elements, shortcuts);
  std::string& text = state_->out;
  if (!state_->presents) {
    text += "}\n";
    state_->write(text);
    return;
  }
  pt::PendingLine pending;
  pending.id = info ? info->number : std::nullopt;
  pending.continues = !info || info->continuous;
  pending.line = text;
  state_->presents->queue(std::move(pending));
  state_->presents->poll();
  state_->write_finished();
}

namespace {

// Appends JSON text as the trace's objects are written: integers as they are, floats in their
// shortest form with a point ("800.0"), strings escaped.
void put_count(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
void put_number(std::string& out, double v) { out += base::json::format_double(v); }
void put_text(std::string& out, std::string_view text) { out += compact(Value(std::string(text))); }

// Opens the list `key` of a line (its first entry) or separates the next entry.
void open_entry(std::string& list, std::string_view key) {
  if (list.empty()) {
    list += ",\"";
    list += key;
    list += "\":[";
  } else {
    list += ',';
  }
}

}  // namespace

// What the trace reads of a record, as the last line read it: a record of the same element that
// reads the same at the same place of the listing, traced by the line before, changes nothing
// this line writes. The path is compared by the caller.
bool Trace::State::Slot::reads_as(const reads::ElementRecord& e) const {
  return e.rect == rect && e.target == target && e.scroll == scroll && e.opacity == opacity && e.radius == radius &&
         e.scale == scale && e.blur == blur && e.intent == intent && e.moving == moving && e.empty == empty &&
         e.excluded == excluded && e.interaction == interaction && e.key.has_value() == keyed && e.name == name && e.trace_name == trace_name && e.trace_names == trace_names;
}

void Trace::State::Slot::take(const reads::ElementRecord& e) {
  rect = e.rect;
  target = e.target;
  scroll = e.scroll;
  opacity = e.opacity;
  radius = e.radius;
  scale = e.scale;
  blur = e.blur;
  intent = e.intent;
  moving = e.moving;
  empty = e.empty;
  excluded = e.excluded;
  interaction = e.interaction;
  keyed = e.key.has_value();
  name = e.name;
  trace_name = e.trace_name;
  trace_names = e.trace_names;
}

// The frame's line without its closing brace, in `out`.
void Trace::State::line(reads::RuntimeReads& window, const std::optional<FrameInfo>& info, double t_ms, double cpu_ms,
                        bool all_elements, bool shortcuts) {
  const std::vector<reads::ElementRecord>& listing = window.listing_into(kept_listing);
  const auto traced = [&](const reads::ElementRecord& e) {
    return !e.excluded && (all_elements || e.key || e.trace_name || e.name);
  };
  const bool suppressed = window.motion_suppressed();
  const bool reduced = window.reduced_motion();
  // What every element's flags read of the window: while it is what the last line read, a
  // record that reads as it did writes nothing.
  const std::array<bool, 3> window_state{suppressed, reduced, all_elements};
  const bool same_window = shortcuts && window_state == last_window_state;
  last_window_state = window_state;
  for (std::string* list : {&defined, &placed, &scrolled, &retargets, &gone, &hidden}) list->clear();
  const std::uint64_t now_line = ++lines;
  traced_now.clear();
  // Whether every element traced now was traced by the last line: then, as many as it traced,
  // they are the same, and none is gone.
  bool all_traced_before = true;
  if (slots.size() < listing.size()) slots.resize(listing.size());
  static const std::string kKivra = "kivra";
  for (std::size_t at_k = 0; at_k < listing.size(); ++at_k) {
    const reads::ElementRecord& e = listing[at_k];
    Slot& slot = slots[at_k];
    if (!traced(e)) {
      slot.line = 0;
      continue;
    }
    // The element at this place of the listing is most often the one the last line found
    // here: its id is taken over without looking its path up. A record the listing kept in
    // place since the last line is the one that line traced here, path and all.
    const bool kept_here = shortcuts && at_k < kept_listing.kept_in_place.size() && kept_listing.kept_in_place[at_k] &&
                           slot.line != 0 && slot.line + 1 == now_line;
    const bool held = shortcuts && slot.id != 0 && (kept_here || slot.path == e.path);
    if (!held) {
      slot.path = e.path;
      slot.id = id(e.path);
    }
    const std::uint32_t element = slot.id;
    // An element listed twice is traced once.
    if (elements[element].seen == now_line) {
      slot.line = 0;
      continue;
    }
    const bool was_traced = elements[element].seen + 1 == now_line;
    all_traced_before = all_traced_before && was_traced;
    elements[element].seen = now_line;
    traced_now.push_back(element);
    // The record reads as the one that made this element's state in the last line.
    if (held && same_window && was_traced && slot.line + 1 == now_line && (kept_here || slot.reads_as(e))) {
      slot.line = now_line;
      continue;
    }
    slot.take(e);
    slot.line = now_line;

    const std::string& name = e.trace_name ? *e.trace_name : e.name ? *e.name : e.path;
    const std::string& cls = e.trace_names ? e.trace_names->first : kKivra;
    const std::string& host = e.trace_names ? e.trace_names->second : kKivra;
    Element& kept = elements[element];
    if (!kept.definition || std::get<0>(*kept.definition) != name || std::get<1>(*kept.definition) != cls ||
        std::get<2>(*kept.definition) != host) {
      kept.definition.emplace(name, cls, host);
      open_entry(defined, "m");
      defined += "{\"cls\":";
      put_text(defined, cls);
      defined += ",\"host\":";
      put_text(defined, host);
      defined += ",\"id\":";
      put_count(defined, element);
      defined += ",\"nm\":";
      put_text(defined, name);
      // The parent is named only when the trace follows it too.
      if (e.parent && *e.parent < listing.size() && traced(listing[*e.parent])) {
        defined += ",\"pv\":";
        put_count(defined, id(listing[*e.parent].path));
      }
      defined += ",\"role\":";
      put_text(defined, e.role);
      defined += '}';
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
      open_entry(scrolled, "sc");
      scrolled += '[';
      put_count(scrolled, element);
      scrolled += ',';
      put_number(scrolled, static_cast<double>(offsets[0]) / 100.0);
      scrolled += ',';
      put_number(scrolled, static_cast<double>(offsets[1]) / 100.0);
      scrolled += ']';
      at.scroll = offsets;
    }

    // Retargets: the element's layout box or scale changed since the last line that traced it.
    const Targets now{{quantised(e.target[0], 10000), quantised(e.target[1], 10000)},
                      {quantised(e.target[2], 10000), quantised(e.target[3], 10000)},
                      {0, 0},
                      quantised(e.scale, 10000)};
    if (!at.targets) {
      at.targets = now;
    } else {
      const Targets& then = *at.targets;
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
      at.targets = now;
      if (lanes != 0) {
        open_entry(retargets, "retarget");
        retargets += '[';
        put_count(retargets, element);
        retargets += ',';
        put_count(retargets, lanes);
        retargets += ',';
        put_count(retargets, moved);
        retargets += ']';
      }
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
    open_entry(placed, "e");
    placed += '[';
    put_count(placed, element);
    for (const double v : {rounded(e.rect[0], 100), rounded(e.rect[1], 100), rounded(e.rect[2], 100),
                           rounded(e.rect[3], 100), rounded(e.opacity, 1000), rounded(e.radius, 100)}) {
      placed += ',';
      put_number(placed, v);
    }
    placed += ',';
    put_count(placed, flags);
    if (displaced) {
      for (std::size_t k = 0; k < 4; ++k) {
        placed += ',';
        put_number(placed, rounded(e.target[k], 100));
      }
    }
    placed += ']';
  }
  for (std::size_t k = listing.size(); k < slots.size(); ++k) slots[k].line = 0;

  // The elements the last line traced that this one does not, in ascending order; none when
  // this line traces as many, all of them traced before.
  if (!all_traced_before || traced_now.size() != traced_before.size()) {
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
        open_entry(hidden, "ai");
        hidden += '[';
        put_count(hidden, element);
        for (const long long v : r) {
          hidden += ',';
          put_number(hidden, static_cast<double>(v) / 100.0);
        }
        hidden += ",20,0]";
      }
      was.geometry.reset();
      open_entry(gone, "g");
      put_count(gone, element);
    }
    traced_before = traced_now;
    std::ranges::sort(traced_before);
  }

  // Members in ascending order of their keys: "ai", "e", "ev", "g", "k", "m", "n", "quality",
  // "retarget", "sc", "t", "tk"; each list closed as it is appended.
  out.clear();
  out += '{';
  const auto append = [&](const std::string& list) {
    if (list.empty()) return;
    out += list;
    out += ']';
  };
  append(hidden);
  append(placed);

  const bool pressing = window.pressing();
  const reads::SceneQuality scene = window.take_scene_quality();
  const bool animating = window.animating();
  std::vector<reads::RunningTrack> running = window.running_tracks();
  std::vector<std::string> events = window.take_event_log();

  if (!events.empty()) {
    out += ",\"ev\":[";
    for (std::size_t k = 0; k < events.size(); ++k) {
      if (k > 0) out += ',';
      put_text(out, events[k]);
    }
    out += ']';
  }
  append(gone);
  if (pressing) out += ",\"k\":1";
  append(defined);
  out += ",\"n\":1,\"quality\":{\"animating\":";
  out += animating ? "true" : "false";
  out += ",\"cpu_ms\":";
  put_number(out, cpu_ms);
  out += ",\"position_error_px\":";
  put_number(out, static_cast<double>(scene.position_error_px));
  out += ",\"retarget_lanes\":";
  put_count(out, scene.retargets ? scene.retargets->first : 0U);
  out += ",\"scene_edges\":";
  put_count(out, static_cast<std::uint64_t>(scene.edges));
  out += ",\"velocity_error_pt_s\":";
  put_number(out, scene.retargets ? static_cast<double>(scene.retargets->second) : 0.0);
  out += ",\"why\":[";
  if (animating) {
    bool first = true;
    for (const std::string& source : window.animation_sources()) {
      if (!first) out += ',';
      first = false;
      put_text(out, source);
    }
  }
  out += "]}";
  append(retargets);
  append(scrolled);
  out += ",\"t\":";
  put_number(out, rounded(t_ms, 1000));
  if (!running.empty()) {
    std::ranges::sort(running);
    out += ",\"tk\":[";
    for (std::size_t k = 0; k < running.size(); ++k) {
      const reads::RunningTrack& t = running[k];
      if (k > 0) out += ',';
      out += '[';
      if (const auto known = ids.find(t.element); known != ids.end()) {
        put_count(out, known->second);
      } else {
        put_text(out, t.element);
      }
      out += ',';
      put_text(out, t.property);
      out += t.queued ? ",1]" : ",0]";
    }
    out += ']';
  }

  for (const auto& [name, kind, value] : window.channel_samples()) channels.sample(name, kind, value);

  // Every member was written after a comma.
  out.erase(1, 1);
  channels.write_json(out);
  if (info && info->target_ms) {
    out += ",\"target_ms\":";
    put_number(out, *info->target_ms);
  }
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
