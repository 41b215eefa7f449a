#include "kivra_motion/trace.hpp"

#include <fcntl.h>

#include <charconv>
#include <cmath>

#include "base/panic.hpp"
#include "base/unicode_text.hpp"

namespace kivra_motion::trace {

namespace {

constexpr std::size_t kBufferBytes = 8192;

// Shortest round trip without exponent: "640", "0.5".
void put(std::string& out, float v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}
void put(std::string& out, double v) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}
void put(std::string& out, std::uint64_t v) { out += std::to_string(v); }

// Rounded to hundredths or thousandths in f64, halves away from zero.
double r2(float v) { return std::round(static_cast<double>(v) * 100.0) / 100.0; }
double r3(double v) { return std::round(v * 1000.0) / 1000.0; }

bool same_sample(const std::array<float, 12>& a, const std::array<float, 12>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
  }
  return true;
}

// Opens a list key: the first entry of a list writes its key, later ones a comma.
void open_list(std::string& line, bool& open, std::string_view key) {
  if (!open) {
    line += ",\"";
    line += key;
    line += "\":[";
    open = true;
  } else {
    line += ',';
  }
}

}  // namespace

std::string json_str(std::string_view text) {
  // A C++ string may hold bytes that are not UTF-8; each becomes U+FFFD so that the line stays
  // valid JSON.
  const std::string valid = base::unicode::is_valid_utf8(text) ? std::string(text) : base::unicode::utf8_lossy(text);
  std::string out = "\"";
  for (const char c : valid) {
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// ---- Channels ----------------------------------------------------------------------------------

void TraceChannels::sample(std::string_view name, std::string_view kind, float value) {
  if (!std::isfinite(value)) return;
  touched_ = true;
  if (kind != "level" && kind != "phase" && kind != "position") base::fatal("unknown trace channel kind");
  auto [at, fresh] = index_.try_emplace(std::string(name), channels_.size());
  if (fresh) channels_.push_back(Channel{std::nullopt, std::nullopt, std::string(name), std::string(kind)});
  Channel& c = channels_[at->second];
  if (c.kind != kind) {
    c.kind = kind;
    c.declared = false;
  }
  c.current = std::round(static_cast<double>(value) * 10000.0) / 10000.0;
}

void TraceChannels::owner(std::string_view name, std::uint32_t owner, std::string_view unit) {
  const auto at = index_.find(std::string(name));
  if (at == index_.end()) return;
  Channel& c = channels_[at->second];
  if (c.unit && c.owner == owner && *c.unit == unit) return;
  touched_ = true;
  c.owner = owner;
  c.unit = std::string(unit);
  c.declared = false;
}

void TraceChannels::remove(std::string_view name) {
  const auto at = index_.find(std::string(name));
  if (at == index_.end()) return;
  channels_[at->second].current.reset();
  touched_ = true;
}

void TraceChannels::write_json(std::string& out) {
  if (!touched_) return;
  touched_ = false;
  bool cm = false;
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    Channel& c = channels_[i];
    if (!c.current || c.declared) continue;
    open_list(out, cm, "cm");
    out += "{\"id\":" + std::to_string(i + 1) + ",\"name\":" + json_str(c.name) + ",\"kind\":" + json_str(c.kind);
    if (c.unit) out += ", \"owner\":" + std::to_string(c.owner) + ",\"unit\":" + json_str(*c.unit);
    out += '}';
    c.declared = true;
  }
  if (cm) out += ']';
  bool values = false;
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    const Channel& c = channels_[i];
    if (!c.current || c.previous == c.current) continue;
    open_list(out, values, "c");
    out += '[' + std::to_string(i + 1) + ',';
    put(out, *c.current);
    out += ']';
  }
  if (values) out += ']';
  bool gone = false;
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    const Channel& c = channels_[i];
    if (c.current || !c.previous) continue;
    open_list(out, gone, "cg");
    out += std::to_string(i + 1);
  }
  if (gone) out += ']';
  for (Channel& c : channels_) c.previous = c.current;
}

// ---- The trace ---------------------------------------------------------------------------------

MotionTrace::MotionTrace(base::Fd fd, double fps) : out_(std::move(fd)), fps_(fps) { buffer_.reserve(kBufferBytes); }
MotionTrace::MotionTrace(MotionTrace&&) noexcept = default;
MotionTrace& MotionTrace::operator=(MotionTrace&& other) noexcept {
  if (this != &other) {
    flush();
    cls = std::move(other.cls);
    host = std::move(other.host);
    channels = std::move(other.channels);
    notes = std::move(other.notes);
    sc = other.sc;
    last_ms_ = other.last_ms_;
    line_ = std::move(other.line_);
    out_ = std::move(other.out_);
    buffer_ = std::move(other.buffer_);
    ids_ = std::move(other.ids_);
    last_sample_ = std::move(other.last_sample_);
    names_ = std::move(other.names_);
    declared_ = std::move(other.declared_);
    namespaces_ = std::move(other.namespaces_);
    fps_ = other.fps_;
    m_ = std::move(other.m_);
    e_ = std::move(other.e_);
  }
  return *this;
}
MotionTrace::~MotionTrace() { flush(); }

base::file::Result<MotionTrace> MotionTrace::create(const std::filesystem::path& path, const Launch& launch) {
  auto fd = base::file::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!fd) return std::unexpected(fd.error());
  std::string header = "{\"type\":\"header\",\"launch\":" + json_str(launch.name) + ",\"width\":";
  put(header, launch.width);
  header += ",\"height\":";
  put(header, launch.height);
  header += ",\"hz\":";
  put(header, launch.hz);
  header += ",\"scale\":";
  put(header, launch.scale);
  header += ",\"platform\":\"kivra\",\"units\":\"pt\",\"clock\":\"virtual\"}\n";
  if (auto written = base::file::write_all(fd->get(), header); !written) return std::unexpected(written.error());
  const double fps = std::isnan(launch.hz) ? 1.0 : std::max<double>(launch.hz, 1.0);
  return MotionTrace(std::move(*fd), fps);
}

void MotionTrace::write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > kBufferBytes) flush();
  if (bytes.size() >= kBufferBytes) {
    if (out_) (void)base::file::write_all(out_.get(), bytes);
    return;
  }
  buffer_ += bytes;
}

void MotionTrace::flush() {
  if (!buffer_.empty() && out_) (void)base::file::write_all(out_.get(), buffer_);
  buffer_.clear();
}

std::uint32_t MotionTrace::id_of(NodeId node) {
  const auto [at, fresh] = ids_.try_emplace(node.value, static_cast<std::uint32_t>(ids_.size() + 1));
  return at->second;
}

bool MotionTrace::set_name(NodeId node, std::optional<std::string> name) {
  if (!name) return names_.erase(node.value) > 0;
  const auto [at, fresh] = names_.try_emplace(node.value, *name);
  if (fresh) return true;
  if (at->second == *name) return false;
  at->second = std::move(*name);
  return true;
}

bool MotionTrace::set_namespace(NodeId node, std::optional<std::pair<std::string, std::string>> space) {
  if (!space) return namespaces_.erase(node.value) > 0;
  const auto [at, fresh] = namespaces_.try_emplace(node.value, *space);
  if (fresh) return true;
  if (at->second == *space) return false;
  at->second = std::move(*space);
  return true;
}

void MotionTrace::frame(std::span<const scene::Presented> presented, std::span<const NodeId> removed,
                        std::span<const store::MotionEvent> events, std::span<const scene::Intent> intents,
                        double now) {
  // 1 and 2. Time and the display frames since the previous line.
  const double ms = now * 1000.0;
  std::uint64_t n = 1;
  if (last_ms_) {
    const double q = std::round((ms - *last_ms_) / (1000.0 / fps_));
    n = std::isnan(q) || q < 1.0 ? 1 : static_cast<std::uint64_t>(q);
  }
  last_ms_ = ms;
  std::string& line = line_;
  line.clear();
  line += "{\"t\":";
  put(line, r3(ms));
  line += ",\"n\":";
  put(line, n);
  line += ",\"sc\":";
  put(line, sc);
  // 3. Events, then the runtime's notes.
  bool ev = false;
  for (const store::MotionEvent& event : events) {
    open_list(line, ev, "ev");
    if (const auto* c = std::get_if<store::Completed>(&event)) {
      line += json_str("completed #" + std::to_string(c->token) + (c->finished ? "" : " (replaced)"));
    } else {
      const auto& s = std::get<store::Settled>(event);
      line += json_str("settled " + std::to_string(s.node.value) + ":" + std::to_string(s.property.value));
    }
  }
  for (const std::string& note : notes) {
    open_list(line, ev, "ev");
    line += json_str(note);
  }
  notes.clear();
  if (ev) line += ']';
  // 4. Intents, with the rectangle each node has in this frame.
  bool ai = false;
  for (const scene::Intent& intent : intents) {
    open_list(line, ai, "ai");
    std::array<float, 4> r{};
    for (const scene::Presented& p : presented) {
      if (p.id == intent.id) r = {p.rect.x, p.rect.y, p.rect.width, p.rect.height};
    }
    line += '[' + std::to_string(id_of(intent.id));
    for (const float v : r) {
      line += ',';
      put(line, r2(v));
    }
    line += ',' + std::to_string(intent.kind) + ',';
    put(line, static_cast<float>(std::round(static_cast<double>(intent.value) * 1000.0)));
    line += ']';
  }
  if (ai) line += ']';
  // 5 and 6. Declarations and samples.
  std::string& m = m_;
  std::string& e = e_;
  m.clear();
  e.clear();
  for (const scene::Presented& p : presented) {
    const std::uint32_t id = id_of(p.id);
    const auto name = names_.find(p.id.value);
    const auto space = namespaces_.find(p.id.value);
    Declared now_declared{name != names_.end() ? std::optional<std::string>(name->second) : std::nullopt,
                          space != namespaces_.end() ? std::optional(space->second) : std::nullopt};
    const auto was = declared_.find(p.id.value);
    if (was == declared_.end() || was->second.name != now_declared.name || was->second.space != now_declared.space) {
      m += m.empty() ? "" : ",";
      m += "{\"id\":" + std::to_string(id) + ",\"cls\":" + json_str(now_declared.space ? now_declared.space->first : cls) +
           ",\"nm\":" + json_str(now_declared.name ? *now_declared.name : std::to_string(p.id.value)) +
           ",\"host\":" + json_str(now_declared.space ? now_declared.space->second : host);
      if (p.parent) m += ",\"pv\":" + std::to_string(id_of(*p.parent));
      m += '}';
      declared_.insert_or_assign(p.id.value, std::move(now_declared));
    }
    const auto& in = p.mask.insets;
    const bool content = std::ranges::any_of(in, [](float v) { return v > 0.25F; });
    const auto two = [](float v) { return static_cast<float>(r2(v)); };
    const Sample sample{two(p.rect.x),
                        two(p.rect.y),
                        two(p.rect.width),
                        two(p.rect.height),
                        two(p.opacity),
                        two(p.radius[0]),
                        two(static_cast<float>(p.flags)),
                        content ? two(p.rect.x + in[0]) : std::numeric_limits<float>::quiet_NaN(),
                        content ? two(p.rect.y + in[1]) : 0.0F,
                        content ? two(std::max(p.rect.width - in[0] - in[2], 0.0F)) : 0.0F,
                        content ? two(std::max(p.rect.height - in[1] - in[3], 0.0F)) : 0.0F,
                        0.0F};
    const auto last = last_sample_.find(id);
    if (last != last_sample_.end() && same_sample(last->second, sample)) continue;
    last_sample_.insert_or_assign(id, sample);
    e += e.empty() ? "[" : ",[";
    e += std::to_string(id);
    for (const float v : {p.rect.x, p.rect.y, p.rect.width, p.rect.height}) {
      e += ',';
      put(e, r2(v));
    }
    e += ',';
    put(e, r3(static_cast<double>(p.opacity)));
    e += ',';
    put(e, r2(p.radius[0]));
    e += ',' + std::to_string(p.flags);
    if (content) {
      for (const float v : {p.rect.x + in[0], p.rect.y + in[1], std::max(p.rect.width - in[0] - in[2], 0.0F),
                            std::max(p.rect.height - in[1] - in[3], 0.0F)}) {
        e += ',';
        put(e, r2(v));
      }
    }
    e += ']';
  }
  if (!m.empty()) line += ",\"m\":[" + m + ']';
  if (!e.empty()) line += ",\"e\":[" + e + ']';
  // 7. Removed nodes are written in full should they come back.
  bool g = false;
  for (const NodeId node : removed) {
    open_list(line, g, "g");
    const std::uint32_t id = id_of(node);
    line += std::to_string(id);
    last_sample_.erase(id);
  }
  if (g) line += ']';
  // 8 and 9.
  channels.write_json(line);
  line += "}\n";
  write(line);
}

}  // namespace kivra_motion::trace
