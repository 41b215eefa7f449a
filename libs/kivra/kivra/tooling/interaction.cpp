#include "kivra/tooling/interaction.hpp"

#include <time.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <utility>

#include "base/panic.hpp"
#include "base/siphash.hpp"
#include "base/unicode_text.hpp"
#include "kivra/tooling/export.hpp"
#include "kivra/tooling/perf_warn.hpp"
#include "kivra/tooling/watchdog.hpp"

namespace kivra::tooling::interaction {

thread_local bool ACTIVE = false;
thread_local std::array<double, 6> PHASES{};

void add(std::size_t phase, double milliseconds) {
  if (phase < PHASES.size()) PHASES[phase] += milliseconds;
}

namespace watchdog {

bool is_platform_frame(std::string_view name) {
  // The namespaces of the standard library and of GNU's extensions and ABI support, and the
  // prefixes the run-time gives its exception and unwinding entry points.
  static constexpr std::array<std::string_view, 5> kPrefixes{"std::", "__gnu_cxx::", "__cxxabiv1::", "__cxa_", "_Unwind_"};
  const std::size_t start = name.find_first_not_of('<');
  if (start == std::string_view::npos) return false;
  const std::string_view rest = name.substr(start);
  return std::ranges::any_of(kPrefixes, [rest](std::string_view p) { return rest.starts_with(p); });
}

}  // namespace watchdog

namespace names {

std::uint64_t hash(std::string_view text) { return base::siphash13(base::SipKeys{}, text); }

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (!segment.empty() && segment.front() != '#') out.push_back(segment);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

namespace {

bool white_space(char32_t c) {
  return (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

constexpr std::size_t kSegmentBytes = 32;

void sanitize_segment(std::string_view segment, std::string& out) {
  for (const auto& ch : base::unicode::chars(segment)) {
    if (white_space(ch.c)) {
      out += '~';
      return;
    }
  }
  const std::size_t start = out.size();
  const auto star = [&] {
    if (out.size() == start || out.back() != '*') out += '*';
  };
  std::size_t at = 0;
  while (at < segment.size()) {
    if (ascii_alnum(segment[at])) {
      std::size_t end = at;
      bool digit = false;
      while (end < segment.size() && ascii_alnum(segment[end])) digit = digit || (segment[end] >= '0' && segment[end] <= '9'), ++end;
      if (digit && end - at >= 8) {
        star();
      } else {
        for (std::size_t k = at; k < end; ++k) {
          if (segment[k] >= '0' && segment[k] <= '9') {
            star();
          } else {
            out += segment[k];
          }
        }
      }
      at = end;
    } else {
      const char c = segment[at];
      if (c == '-' || c == '.' || c == ':' || c == '_') {
        out += c;
        ++at;
      } else {
        out += '_';
        at += std::max<std::size_t>(base::unicode::decode_first(segment.substr(at)).length, 1);
      }
    }
    if (out.size() - start > kSegmentBytes - 1) {
      out.resize(start + std::min(out.size() - start, kSegmentBytes));
      return;
    }
  }
}

}  // namespace

void sanitize(std::string_view path, std::size_t keep, std::string& out) {
  const std::vector<std::string_view> all = segments(path);
  const std::size_t first = all.size() > keep ? all.size() - keep : 0;
  for (std::size_t i = first; i < all.size(); ++i) {
    if (i > first) out += '/';
    sanitize_segment(all[i], out);
  }
}

Name Names::intern(std::string_view text) {
  const std::uint64_t h = hash(text);
  auto [at, fresh] = table_.try_emplace(h);
  if (fresh) at->second = std::make_shared<const std::string>(text);
  return Name{at->second, h};
}

Name Names::control(std::string_view path) {
  std::string scratch = std::exchange(scratch_, {});
  scratch.clear();
  sanitize(path, 4, scratch);
  Name name = intern(scratch);
  scratch_ = std::move(scratch);
  return name;
}

Name Names::fixed(std::string_view text) { return intern(text); }

Name Names::route(std::optional<std::string_view> route_path, std::optional<std::string_view> modal_path) {
  std::string scratch = std::exchange(scratch_, {});
  scratch.clear();
  if (route_path) sanitize(*route_path, 3, scratch);
  if (scratch.empty()) scratch = "root";
  if (modal_path) {
    scratch += "+modal:";
    const std::size_t before = scratch.size();
    sanitize(*modal_path, 1, scratch);
    if (scratch.size() == before) scratch += '*';
  }
  Name name = intern(scratch);
  scratch_ = std::move(scratch);
  return name;
}

}  // namespace names

std::string_view cause_text(Cause cause) {
  switch (cause) {
    case Cause::cpu: return "cpu";
    case Cause::blocked: return "blocked";
    case Cause::scheduler_wait: return "scheduler_wait";
    case Cause::queued: return "queued";
  }
  return "cpu";
}

double parse_slow_ms(std::optional<std::string_view> text) {
  constexpr double kOneFrame = 1000.0 / 60.0;
  if (!text) return kOneFrame;
  std::string_view t = *text;
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!t.empty() && space(t.front())) t.remove_prefix(1);
  while (!t.empty() && space(t.back())) t.remove_suffix(1);
  double ms = 0.0;
  const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), ms);
  if (t.empty() || error != std::errc() || end != t.data() + t.size() || !(ms > 0.0) || !std::isfinite(ms)) return kOneFrame;
  return ms;
}

double slow_ms() {
  static const double threshold = [] {
    const char* text = std::getenv("KIVRA_PERF_SLOW_MS");
    return parse_slow_ms(text != nullptr ? std::optional<std::string_view>(text) : std::nullopt);
  }();
  return threshold;
}

Cause classify(double work_ms, std::optional<double> cpu_ms, const std::optional<watchdog::Stacks>& samples, bool busy) {
  const std::uint32_t n = samples ? samples->count : 0;
  const std::uint32_t waiting = samples ? samples->waiting : 0;
  if (n > 0 && 2 * waiting > n) return Cause::blocked;
  std::optional<double> share;
  if (cpu_ms) {
    share = *cpu_ms / work_ms;
  } else if (n > 0 && samples->cpu_share) {
    share = samples->cpu_share;
  }
  if (!share) return busy ? Cause::scheduler_wait : Cause::cpu;
  if (*share >= 0.5) return Cause::cpu;
  return busy || n >= 2 ? Cause::scheduler_wait : Cause::blocked;
}

namespace rollup {
std::size_t bucket(double ms) {
  if (!(ms > 0.1)) return 0;
  const double at = std::ceil(std::log(ms / 0.1) / std::log(1.15));
  return static_cast<std::size_t>(std::clamp(at, 0.0, static_cast<double>(kBuckets - 1)));
}
}  // namespace rollup

std::uint64_t InteractionName::signature() const {
  return route.hash ^ std::rotl(control.hash, 21) ^ std::rotl(names::hash(action), 4);
}

namespace {

double ms_between(Instant from, Instant to) {
  return to > from ? std::chrono::duration<double, std::milli>(to - from).count() : 0.0;
}

double thread_cpu_ms() {
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) base::fatal("thread CPU clock unavailable");
  return (static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec)) / 1e6;
}

}  // namespace

Tracker::~Tracker() {
  if (rollup_start_ && !rollup_.empty()) post_rollup(clocks.now());
}

double Tracker::cpu_now() const { return clocks.cpu_ms ? clocks.cpu_ms() : thread_cpu_ms(); }

std::optional<runtime::action_tracker::Finished> Tracker::frame_begins(bool actions_queued) {
  ++frames_begun;
  std::optional<runtime::action_tracker::Finished> closed;
  if (interaction_ && interaction_->built) closed = finish(*interaction_->built, std::nullopt);
  const Instant now = clocks.now();
  if (actions_queued) {
    frame_first_ = now;
    frame_cpu_ = cpu_now();
  } else {
    frame_first_.reset();
    frame_cpu_.reset();
  }
  frame_start_ = now;
  frame_commit_why_ = 0;
  // A frame with input to handle is traced: a slow one is explained by the UI thread's stacks.
  if (clocks.watchdog) {
    watchdog::mac::arm();
    armed_ = true;
  }
  return closed;
}

void Tracker::noted(Descriptor descriptor, std::optional<Instant> input_time, Instant start,
                    std::chrono::steady_clock::duration duration) {
  noted_actions.push_back(Noted{descriptor, input_time, duration});
  Instant now = start;
  if (!frame_first_) {
    frame_first_ = now;
  } else {
    now = *frame_first_;
  }
  const Instant t = input_time.value_or(now);
  const Instant earliest = std::min(now, t);
  const double handler_ms = std::chrono::duration<double, std::milli>(duration).count();
  InteractionName name{std::move(descriptor.route), std::move(descriptor.control), descriptor.kind, descriptor.category};
  if (interaction_ && !interaction_->built) {
    interaction_->input = std::min(interaction_->input, earliest);
    interaction_->handler_ms += handler_ms;
    if (name.rank > interaction_->name.rank) interaction_->name = std::move(name);
    return;
  }
  Interaction fresh;
  fresh.cpu_start = std::exchange(frame_cpu_, std::nullopt);
  fresh.input = earliest;
  fresh.start = now;
  fresh.name = std::move(name);
  fresh.handler_ms = handler_ms;
  interaction_ = std::move(fresh);
  PHASES = {};
  ACTIVE = true;
}

Descriptor Tracker::describe(const runtime::action_tracker::HandledAction& action) {
  const names::Name control = action.control_path ? names.control(*action.control_path) : names.fixed("window");
  return Descriptor{names.route(action.route_path, action.modal_path), control, action.kind, action.category};
}

void Tracker::handling(const runtime::action_tracker::HandledAction& action) {
  handling_ = describe(action);
  const InteractionName name{handling_->route, handling_->control, handling_->kind, handling_->category};
  if (armed_ && breached(name)) watchdog::mac::hurry();
}

void Tracker::handled(const runtime::action_tracker::HandledAction& action) {
  Descriptor descriptor = handling_ ? std::move(*handling_) : describe(action);
  handling_.reset();
  noted(std::move(descriptor), action.input_time, action.start, action.handler_time);
}

void Tracker::committed(std::uint16_t reasons) {
  commits.push_back(reasons);
  frame_commit_why_ |= reasons;
  if (interaction_ && !interaction_->built) {
    interaction_->commit_why |= reasons;
    ++interaction_->commits;
  }
}

void Tracker::built(std::uint64_t text_layouts, std::size_t node_count) {
  ++frames_built;
  frame_first_.reset();
  std::optional<watchdog::Stacks> summary;
  if (std::exchange(armed_, false)) summary = watchdog::mac::disarm();
  if (clocks.samples) summary = clocks.samples();
  stacks = summary;
  const Instant start = frame_start_;
  const std::optional<double> frame_cpu = std::exchange(frame_cpu_, std::nullopt);
  const Instant now = clocks.now();
  if (interaction_ && !interaction_->built) {
    interaction_->built = now;
    interaction_->phases = PHASES;
    PHASES = {};
    interaction_->shaped = static_cast<std::uint32_t>(text_layouts);
    if (interaction_->cpu_start) interaction_->cpu_ms = cpu_now() - *interaction_->cpu_start;
    interaction_->samples = summary;
    ACTIVE = false;
    return;
  }
  if (!frame_cpu || !summary) return;
  const double work = ms_between(start, now);
  if (!slow(work)) return;
  const bool busy = clocks.busy ? clocks.busy() : perf_warn::runq::busy();
  frames.push_back(FrameRecord{*summary, start, now, node_count, frame_commit_why_, classify(work, std::nullopt, summary, busy)});
  (void)export_::post_message(frames.back());
}

std::optional<runtime::action_tracker::Finished> Tracker::finish(Instant presented, std::optional<Instant> display) {
  if (!interaction_ || !interaction_->built) return std::nullopt;
  Closed closed;
  closed.interaction = std::move(*interaction_);
  interaction_.reset();
  const Interaction& i = closed.interaction;
  closed.end = std::max(*i.built, presented);
  closed.present = display ? std::max(closed.end, *display) : closed.end;
  const double input_to_present = ms_between(i.input, closed.present);
  const double work = ms_between(i.start, closed.end);
  closed.slow = slow(input_to_present) || slow(work);
  if (closed.slow) {
    const bool busy = clocks.busy ? clocks.busy() : perf_warn::runq::busy();
    closed.cause = slow(work) ? classify(work, i.cpu_ms, i.samples, busy) : Cause::queued;
  }
  const bool scheduler = closed.cause == Cause::scheduler_wait;
  const std::uint64_t signature = i.name.signature();
  auto [entry, fresh] = rollup_.try_emplace(signature);
  if (fresh) {
    entry->second.route = i.name.route;
    entry->second.control = i.name.control;
    entry->second.action = i.name.action;
  }
  rollup::Roll& roll = entry->second;
  ++roll.count;
  roll.slow += closed.slow && !scheduler ? 1 : 0;
  roll.scheduler_wait += scheduler ? 1 : 0;
  if (!std::isnan(input_to_present)) roll.max = std::max(roll.max, input_to_present);
  ++roll.buckets[rollup::bucket(input_to_present)];
  if (closed.slow && !scheduler) breached_set.insert(signature);
  if (closed.slow) {
    if (!rate_start_ || closed.present - *rate_start_ >= std::chrono::seconds(1)) {
      rate_start_ = closed.present;
      rate_count_ = 1;
      closed.report = true;
    } else {
      closed.report = rate_count_ < 10;
      ++rate_count_;
    }
  }
  if (!rollup_start_) rollup_start_ = i.input;
  runtime::action_tracker::Finished out{closed.report, std::nullopt};
  if (closed.cause) out.verdict = static_cast<std::uint8_t>(*closed.cause);
  last = std::move(closed);
  return out;
}

void Tracker::post_rollup(Instant end) {
  rollup::Rollup posted;
  posted.start = *rollup_start_;
  posted.end = end;
  for (auto& [signature, roll] : rollup_) posted.entries.push_back(std::move(roll));
  rollup_.clear();
  rollup_start_.reset();
  rollups.push_back(posted);
  (void)export_::post_message(std::move(posted));
}

void Tracker::roll(bool force) {
  if (!rollup_start_ || rollup_.empty()) return;
  const Instant now = clocks.now();
  if (!force && now - *rollup_start_ < std::chrono::seconds(60)) return;
  post_rollup(now);
}

void Tracker::send(runtime::action_tracker::Report report) {
  // The interaction just closed, with what the runtime knows of its nodes.
  if (last && last->report) {
    const Interaction& i = last->interaction;
    export_::InteractionRecord record;
    record.cpu_ms = i.cpu_ms;
    record.samples = i.samples;
    for (const auto& subtree : report.rebuilt) record.rebuilt.emplace_back(*names.control(subtree.path).text, subtree.count);
    record.input = i.input;
    record.start = i.start;
    record.built = i.built.value_or(i.start);
    record.end = last->end;
    record.present = last->present;
    record.route = i.name.route;
    record.control = i.name.control;
    record.action = i.name.action;
    record.handler_ms = i.handler_ms;
    record.phases = i.phases;
    record.nodes = report.node_count;
    record.reused_nodes = report.reused_total;
    record.commits = i.commits;
    record.shaped = i.shaped;
    record.commit_why = i.commit_why;
    record.cause = last->cause.value_or(Cause::cpu);
    (void)export_::post_message(std::move(record));
  }
  Sent out;
  for (const auto& subtree : report.rebuilt) out.rebuilt.emplace_back(names.control(subtree.path), subtree.count);
  out.report = std::move(report);
  sent.push_back(std::move(out));
}

}  // namespace kivra::tooling::interaction
