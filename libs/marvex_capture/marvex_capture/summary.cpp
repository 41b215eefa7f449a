#include <fmt/format.h>

#include <algorithm>

#include "base/unicode_text.hpp"
#include "marvex_capture/agent_context.hpp"
#include "marvex_capture/ax.hpp"
#include "marvex_capture/handoff.hpp"
#include "marvex_capture/sketch.hpp"

namespace marvex_capture::sketch {
namespace {

namespace unicode = base::unicode;
using model::MarvexBundle;

constexpr std::string_view kContactSheetLine =
    "Open contact-sheet.png and frames/ in that folder before changing anything: the marks and words only make "
    "sense on the images, which can show more than the text does.";

std::string time_text(std::uint64_t ms) { return fmt::format("{}:{:02}", ms / 60000, (ms / 1000) % 60); }

bool present_text(const std::optional<std::string>& s) { return s && !s->empty(); }

std::string label_of(const MarvexBundle& b) {
  if (const auto& d = b.device) {
    std::string label = without_controls(d->name);
    if (d->app) {
      label += " · " + without_controls(*d->app);
      const bool s = present_text(d->app_short_version), v = present_text(d->app_version);
      if (v && !s) {
        label += fmt::format(" ({})", without_controls(*d->app_version));
      } else if (s && v && *d->app_version != *d->app_short_version) {
        label += fmt::format(" {} ({})", without_controls(*d->app_short_version), without_controls(*d->app_version));
      } else if (s) {
        label += " " + without_controls(*d->app_short_version);
      }
    }
    return label;
  }
  std::string label = b.target.app ? without_controls(*b.target.app) : "Display";
  const auto& title = b.target.window_title;
  if (present_text(title) && (!b.target.app || *title != *b.target.app)) label += fmt::format(" “{}”", without_controls(*title));
  return label;
}

const model::ScreenSpan* screen_at(const MarvexBundle& b, std::uint64_t t) {
  for (auto it = b.screens.rbegin(); it != b.screens.rend(); ++it) {
    if (it->t0 <= t && (t < it->t1 || it->t1 >= b.duration_ms)) return &*it;
  }
  return nullptr;
}

struct Moment {
  std::uint64_t t;
  std::string text;
};

std::vector<Moment> timeline_of(const MarvexBundle& b) {
  std::vector<Moment> out;
  for (const auto& e : b.events) {
    if (const auto* a = std::get_if<model::event::AppEvent>(&e)) out.push_back({a->t, "app: " + without_controls(a->label)});
  }
  for (const auto& c : b.context_changes) {
    out.push_back({c.t, c.value ? fmt::format("{} → {}", clip_text(c.key), clip_text(*c.value))
                                : fmt::format("{} cleared", clip_text(c.key))});
  }
  std::stable_sort(out.begin(), out.end(), [](const Moment& x, const Moment& y) { return x.t < y.t; });
  return out;
}

}  // namespace

std::string without_controls(std::string_view text, bool keep_line_feeds) {
  std::string out;
  out.reserve(text.size());
  for (const unicode::Char& ch : unicode::Chars(text)) {
    if (!ch.valid) {
      out += "\uFFFD";
    } else if ((ch.c < 0x20 || (ch.c >= 0x80 && ch.c <= 0x9F)) && !(keep_line_feeds && ch.c == U'\n')) {
      out += ' ';
    } else {
      out.append(text.substr(ch.offset, ch.length));
    }
  }
  return out;
}

std::string clip_text(std::string_view text) { return ax::clip(without_controls(text)).value_or(""); }

std::string summary_markdown_with(const MarvexBundle& b, const std::filesystem::path& folder, bool agent_context) {
  std::string out = fmt::format("[marvex {} · {} · {}]\n", time_text(b.duration_ms), label_of(b),
                                without_controls(unicode::utf8_lossy(folder.native())));
  if (b.no_screen) {
    out += fmt::format("No screen: {}. Only the voice and marks were captured.\n", without_controls(*b.no_screen));
  } else if (!b.keyframes.empty()) {
    out += std::string(kContactSheetLine) + "\n";
  }

  std::vector<std::string> items;
  const model::ScreenSpan* first_screen = screen_at(b, 0);
  if (first_screen) items.push_back("Screen: " + clip_text(first_screen->name));
  for (const auto& [key, value] : b.context) items.push_back(fmt::format("{}: {}", clip_text(key), clip_text(value)));
  if (!items.empty()) out += fmt::format("{}\n", fmt::join(items, " · "));

  if (b.note && !unicode::trim(*b.note).empty()) {
    out += fmt::format("Note: {}\n", without_controls(unicode::trim(*b.note), true));
  }
  const std::string_view transcript = unicode::trim(b.transcript.text);
  if (b.transcript.missing && transcript.empty()) {
    out += fmt::format("No transcript: {}\n", without_controls(b.transcript.missing->reason));
  }

  const std::vector<Moment> timeline = timeline_of(b);
  const auto moment_line = [&out](const Moment& m, std::string_view lead) {
    out += fmt::format("{}{} {}\n", lead, time_text(m.t), m.text);
  };
  if (b.keyframes.empty()) {
    for (const Moment& m : timeline) moment_line(m, "· ");
    if (timeline.empty() && !transcript.empty()) out += fmt::format("“{}”\n", without_controls(transcript));
    return out;
  }

  std::optional<std::string> last_shown;
  if (first_screen) last_shown = clip_text(first_screen->name);
  const auto screen_part = [&](std::uint64_t t) -> std::string {
    const model::ScreenSpan* s = screen_at(b, t);
    if (!s) {
      last_shown.reset();
      return "";
    }
    std::string name = clip_text(s->name);
    if (last_shown == name) return "";
    last_shown = name;
    return fmt::format(" ⟨{}⟩", name);
  };
  const auto flag_part = [&](const model::Keyframe& k) -> std::string {
    if (!k.mark_id) return "";
    const auto m = std::find_if(b.marks.begin(), b.marks.end(), [&](const model::Mark& x) { return x.id == *k.mark_id; });
    return m != b.marks.end() && m->shape == model::Shape::flag ? " ⚑" : "";
  };

  if (agent_context) {
    const std::vector<agent_context::KeyframeText> texts = agent_context::keyframe_texts(b);
    for (std::size_t i = 0; i < std::min(texts.size(), b.keyframes.size()); ++i) {
      const model::Keyframe& k = b.keyframes[i];
      const std::string headline = without_controls(texts[i].headline);
      out += fmt::format("- #{} ({}){}{}{}\n", k.index, time_text(k.t), screen_part(k.t), flag_part(k),
                         headline.empty() ? "" : " " + headline);
      for (const std::string& line : texts[i].details) out += fmt::format("  {}\n", without_controls(line));
    }
    return out;
  }

  std::size_t next = 0;
  while (next < timeline.size() && timeline[next].t < b.keyframes.front().t) moment_line(timeline[next++], "  · ");
  for (std::size_t i = 0; i < b.keyframes.size(); ++i) {
    const model::Keyframe& k = b.keyframes[i];
    const std::string screen = screen_part(k.t);
    const std::string flag = flag_part(k);
    const std::string said = k.said ? std::string(unicode::trim(*k.said)) : "";
    if (!said.empty()) {
      std::string extra = flag;
      if (extra.empty() && k.reason == model::KeyframeReason::click) {
        const std::string_view before = std::string_view(k.event).substr(0, k.event.find(" ("));
        const std::string head = without_controls(unicode::trim(before));
        if (!head.empty()) extra = fmt::format(" [{}]", head);
      }
      out += fmt::format("- #{} ({}){}{} “{}”\n", k.index, time_text(k.t), screen, extra, without_controls(said));
    } else {
      out += fmt::format("- #{} ({}){}{} {}\n", k.index, time_text(k.t), screen, flag, without_controls(k.event));
    }
    const bool last = i + 1 == b.keyframes.size();
    for (const Moment& m : timeline) {
      if (m.t >= k.t && (last || m.t < b.keyframes[i + 1].t)) moment_line(m, "  · ");
    }
  }
  return out;
}

std::string summary_markdown(const MarvexBundle& bundle, const std::filesystem::path& folder) {
  return summary_markdown_with(bundle, folder, handoff::scoped_engine_config().experiment("agentContext"));
}

}  // namespace marvex_capture::sketch
