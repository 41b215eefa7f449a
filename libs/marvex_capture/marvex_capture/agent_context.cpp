#include "marvex_capture/agent_context.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

#include "base/unicode_text.hpp"
#include "marvex_capture/sketch.hpp"

namespace marvex_capture::agent_context {
namespace {

namespace unicode = base::unicode;
namespace event = model::event;
using model::MarvexBundle;
using model::WordTiming;

constexpr std::uint64_t kRepeatMs = 3000;
constexpr std::uint64_t kScrubNearMs = 1500;
// The app's own windows: its name on this desktop and the one its records have carried.
constexpr std::array<std::string_view, 2> kOwnApps = {"Tavrin", "Marvex"};

std::string mss(std::uint64_t t) { return fmt::format("{}:{:02}", t / 60000, (t / 1000) % 60); }
std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string normalized(std::string_view text) {
  std::string kept;
  for (const unicode::Char& ch : unicode::Chars(text)) {
    if (ch.valid && unicode::is_alphanumeric(ch.c)) kept.append(text.substr(ch.offset, ch.length));
  }
  return unicode::to_lower(kept);
}

std::string_view without_closing(std::string_view text) {
  constexpr std::array<std::string_view, 6> closing = {"”", "’", "\"", "'", ")", "]"};
  for (bool again = true; again && !text.empty();) {
    again = false;
    for (std::string_view c : closing) {
      if (text.ends_with(c)) {
        text.remove_suffix(c.size());
        again = true;
      }
    }
  }
  return text;
}

struct Line {
  std::uint64_t t;
  std::string text;
};

struct Item {
  std::uint64_t t;
  std::string text;
  bool mark;
};

struct DragGroup {
  std::string verb;
  std::optional<std::string> target;
  std::vector<std::string> directions;
  std::uint64_t start, end;
};

std::string drag_line(const DragGroup& g) {
  std::string line = g.verb;
  if (g.target) line += " " + sketch::quoted_label(*g.target);
  if (g.verb != "scrubbed" && g.verb != "long-pressed") {
    const bool same = std::all_of(g.directions.begin(), g.directions.end(),
                                  [&](const std::string& d) { return d == g.directions.front(); });
    if (!same) {
      line += " back and forth";
    } else if (g.directions.front() != "a little") {
      line += " " + g.directions.front();
    }
  }
  if (g.directions.size() > 1 && g.verb != "scrubbed") line += fmt::format(" ×{}", g.directions.size());
  return line;
}

std::vector<Line> lines_of(const MarvexBundle& b, const std::vector<model::InteractionEvent>& settled) {
  std::vector<std::uint64_t> scrubs;
  if (!b.device) {
    for (const auto& e : b.events) {
      if (const auto* a = std::get_if<event::AppEvent>(&e); a && a->label.find(" scrubbed to ") != std::string::npos) {
        scrubs.push_back(a->t);
      }
    }
  }
  std::vector<Line> lines;
  std::optional<DragGroup> open;
  for (const auto& e : settled) {
    if (const auto* a = std::get_if<event::AppChange>(&e)) {
      lines.push_back({a->t, "switched to " + a->app});
    } else if (const auto* a = std::get_if<event::AppEvent>(&e)) {
      lines.push_back({a->t, b.device ? sketch::describe_event(e) : a->label});
    } else if (const auto* c = std::get_if<event::Click>(&e)) {
      std::string text = c->button == "touch" ? "tapped" : "clicked";
      if (c->role && !c->role->empty()) text += " " + *c->role;
      if (c->label && !c->label->empty()) text += " " + sketch::quoted_label(*c->label);
      lines.push_back({c->t, std::move(text)});
    } else if (const auto* p = std::get_if<event::Point>(&e)) {
      if (p->label && !p->label->empty()) lines.push_back({p->t, "pointed at " + sketch::quoted_label(*p->label)});
    } else if (std::holds_alternative<event::Scroll>(e) || std::holds_alternative<event::Key>(e)) {
      lines.push_back({e.timestamp_ms(), sketch::describe_event(e)});
    } else if (const auto* d = std::get_if<event::Drag>(&e)) {
      const bool near_scrub = std::any_of(scrubs.begin(), scrubs.end(), [&](std::uint64_t s) {
        return minus(d->t, kScrubNearMs) <= s && s <= plus(d->t1, kScrubNearMs);
      });
      if (near_scrub) continue;
      const float dx = d->x1 - d->x0, dy = d->y1 - d->y0;
      const bool touch = d->button == "touch";
      const std::string_view label = d->label ? unicode::trim(*d->label) : std::string_view{};
      DragGroup drag{touch ? "swiped" : "dragged", std::nullopt, {}, d->t, d->t1};
      std::string direction = sketch::direction_words(dx, dy, 0.04f);
      if (label.empty()) {
        if (std::hypot(dx, dy) < 0.15f) continue;
      } else if (label.starts_with("long press")) {
        std::string_view rest = label.substr(std::string_view("long press").size());
        while (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
        rest = unicode::trim(rest);
        drag.verb = "long-pressed";
        if (!rest.empty()) drag.target = std::string(rest);
        direction.clear();
      } else {
        const std::string lower = unicode::to_lower(label);
        for (std::string_view word : {"slider", "scroll bar", "scrubber", "timeline", "progress"}) {
          if (lower.find(word) != std::string::npos) drag.verb = "scrubbed";
        }
        drag.target = std::string(label);
      }
      drag.directions = {direction};
      if (open && open->verb == drag.verb && open->target == drag.target && d->t <= plus(open->end, kRepeatMs)) {
        open->end = std::max(open->end, d->t1);
        open->directions.push_back(direction);
      } else {
        if (open) lines.push_back({open->start, drag_line(*open)});
        open = std::move(drag);
      }
    }
  }
  if (open) lines.push_back({open->start, drag_line(*open)});

  const auto shown = [](const model::WindowSnapshot& s) {
    std::vector<const model::WindowEntry*> out;
    for (const auto& w : s.windows) {
      if (w.layer == 0 && w.regular && std::find(kOwnApps.begin(), kOwnApps.end(), w.app) == kOwnApps.end()) {
        out.push_back(&w);
      }
    }
    return out;
  };
  for (std::size_t k = 1; k < b.windows.size(); ++k) {
    const auto before = shown(b.windows[k - 1]), after = shown(b.windows[k]);
    const auto missing_from = [](const auto& from, const auto& in) {
      std::vector<const model::WindowEntry*> out;
      for (const auto* w : from) {
        if (std::none_of(in.begin(), in.end(), [&](const auto* x) { return x->id == w->id; })) out.push_back(w);
      }
      return out;
    };
    const auto closed = missing_from(before, after), opened = missing_from(after, before);
    const std::uint64_t t = b.windows[k].t;
    if (closed.size() + opened.size() <= 4) {
      for (const auto* w : closed) lines.push_back({t, w->app + " window closed"});
      for (const auto* w : opened) lines.push_back({t, w->app + " window opened"});
    } else {
      lines.push_back({t, fmt::format("on-screen windows changed ({} opened, {} closed)", opened.size(), closed.size())});
    }
  }
  for (const auto& c : b.context_changes) {
    lines.push_back({c.t, c.value ? fmt::format("{} → {}", sketch::clip_text(c.key), sketch::clip_text(*c.value))
                                  : sketch::clip_text(c.key) + " cleared"});
  }
  std::stable_sort(lines.begin(), lines.end(), [](const Line& x, const Line& y) { return x.t < y.t; });

  struct Repeat {
    std::string text;
    std::uint64_t first, last;
    std::size_t count;
  };
  std::vector<Repeat> repeats;
  for (Line& l : lines) {
    if (!repeats.empty() && repeats.back().text == l.text && l.t < plus(repeats.back().last, kRepeatMs)) {
      repeats.back().last = l.t;
      ++repeats.back().count;
    } else {
      repeats.push_back({std::move(l.text), l.t, l.t, 1});
    }
  }
  std::vector<Line> out;
  for (Repeat& r : repeats) {
    out.push_back({r.first, r.count >= 2 ? fmt::format("{} ×{}", r.text, r.count) : std::move(r.text)});
  }
  return out;
}

std::string mark_phrase(const model::Mark& m) {
  using model::Shape;
  std::string phrase;
  switch (m.shape) {
    case Shape::circle: phrase = "circled"; break;
    case Shape::underline: phrase = "underlined"; break;
    case Shape::line: phrase = "drew a line"; break;
    case Shape::arrow: phrase = "drew an arrow"; break;
    case Shape::tap: phrase = "tapped"; break;
    case Shape::pin: phrase = fmt::format("pin {}", m.pin.value_or(1)); break;
    case Shape::mark: phrase = "marked"; break;
    case Shape::flag: phrase = "flagged this moment"; break;
  }
  const std::string_view on = m.on ? unicode::trim(*m.on) : std::string_view{};
  if (!on.empty()) {
    const char* connector = m.shape == Shape::line || m.shape == Shape::pin ? " on "
                            : m.shape == Shape::arrow                        ? " pointing to "
                                                                             : " ";
    phrase += connector + sketch::quoted_label(on);
  }
  if (m.strokes.size() > 1) phrase += fmt::format(" ({} strokes)", m.strokes.size());
  return phrase;
}

std::string mark_number(std::size_t n) {
  if (n >= 1 && n <= 20) {
    std::string out;
    unicode::append_utf8(out, static_cast<char32_t>(0x2460 + n - 1));
    return out;
  }
  return fmt::format("({})", n);
}

// The words of [from, to) as one quoted text; empty when there are none.
std::string said_between(const std::vector<const WordTiming*>& words, std::uint64_t from, std::uint64_t to) {
  constexpr std::array<std::string_view, 11> no_space_before = {"!", ",", ".", ";", "?", ":", "’", "'", ")", "]", "”"};
  std::string text;
  for (const WordTiming* w : words) {
    if (w->t0 < from || w->t0 >= to) continue;
    const std::string_view piece = unicode::trim(w->text);
    const bool glued = std::any_of(no_space_before.begin(), no_space_before.end(),
                                   [&](std::string_view c) { return piece.starts_with(c); }) ||
                       text.ends_with('(') || text.ends_with('[') || text.ends_with("“");
    if (!text.empty() && !glued) text += ' ';
    text += piece;
  }
  const std::string_view trimmed = unicode::trim(text);
  return trimmed.empty() ? "" : fmt::format("“{}”", trimmed);
}

// The event text without its " (x …)" coordinates.
std::string without_points(std::string_view event) {
  std::string out;
  for (;;) {
    const std::size_t at = event.find(" (x ");
    if (at == std::string_view::npos) break;
    out += event.substr(0, at);
    const std::size_t close = event.find(')', at);
    if (close == std::string_view::npos) return out;
    event.remove_prefix(close + 1);
  }
  out += event;
  return out;
}

}  // namespace

std::vector<KeyframeText> keyframe_texts(const MarvexBundle& b) {
  const std::size_t n = b.keyframes.size();
  if (n == 0) return {};

  // Which transcript words make up each key frame's `said`; none anywhere when they do not add up.
  std::vector<const WordTiming*> words;
  for (const auto& w : b.transcript.words) {
    if (!unicode::trim(w.text).empty()) words.push_back(&w);
  }
  std::stable_sort(words.begin(), words.end(), [](const WordTiming* x, const WordTiming* y) { return x->t0 < y->t0; });
  std::vector<std::vector<const WordTiming*>> frame_words(n);
  bool aligned = true;
  std::size_t cursor = 0;
  for (std::size_t k = 0; k < n && aligned; ++k) {
    const std::string want = b.keyframes[k].said ? normalized(*b.keyframes[k].said) : "";
    if (want.empty()) continue;
    if (cursor >= words.size()) {
      aligned = false;
      break;
    }
    std::string got;
    std::size_t end = cursor;
    while (end < words.size() && got.size() < want.size()) got += normalized(words[end++]->text);
    if (got != want) {
      aligned = false;
      break;
    }
    frame_words[k].assign(words.begin() + static_cast<std::ptrdiff_t>(cursor), words.begin() + static_cast<std::ptrdiff_t>(end));
    cursor = end;
  }
  if (!aligned) frame_words.assign(n, {});

  const std::vector<model::InteractionEvent> settled = sketch::settled_events(b.events);
  std::vector<std::vector<std::size_t>> marks(n);
  for (std::size_t k = 0; k < n; ++k) marks[k] = sketch::marks_on(b.marks, b.keyframes[k]);

  std::vector<std::uint64_t> starts(n, 0);
  for (std::size_t k = 1; k < n; ++k) {
    const model::Keyframe& kf = b.keyframes[k];
    std::uint64_t start = kf.t;
    if (!frame_words[k].empty()) start = std::min(start, frame_words[k].front()->t0);
    if (!marks[k].empty()) start = std::min(start, b.marks[marks[k].front()].t0);
    if (kf.reason == model::KeyframeReason::click) {
      std::optional<std::uint64_t> latest;
      for (const auto& e : settled) {
        if (!std::holds_alternative<event::Click>(e) && !std::holds_alternative<event::Drag>(e)) continue;
        const std::uint64_t t = e.timestamp_ms();
        if (t + 1500 >= kf.t && t <= plus(kf.t, 200)) latest = std::max(latest.value_or(0), t);
      }
      if (latest) start = std::min(start, *latest);
    }
    starts[k] = std::max(start, starts[k - 1]);
  }

  std::vector<std::vector<Item>> items(n);
  for (std::size_t k = 0; k < n; ++k) {
    const bool numbered = marks[k].size() > 1;
    for (std::size_t i = 0; i < marks[k].size(); ++i) {
      const model::Mark& m = b.marks[marks[k][i]];
      items[k].push_back(
          {m.t0, fmt::format("✎{} {} {}", numbered ? mark_number(i + 1) : "", mss(m.t0), mark_phrase(m)), true});
    }
  }
  for (Line& l : lines_of(b, settled)) {
    const auto after = std::upper_bound(starts.begin(), starts.end(), l.t);
    const std::size_t k = after == starts.begin() ? 0 : static_cast<std::size_t>(after - starts.begin()) - 1;
    items[k].push_back({l.t, fmt::format("· {} {}", mss(l.t), l.text), false});
  }

  std::vector<KeyframeText> out;
  for (std::size_t k = 0; k < n; ++k) {
    std::vector<Item>& its = items[k];
    std::stable_sort(its.begin(), its.end(), [](const Item& x, const Item& y) { return x.t < y.t; });
    KeyframeText text;
    if (!aligned) {
      const std::string_view said = b.keyframes[k].said ? unicode::trim(*b.keyframes[k].said) : std::string_view{};
      if (!said.empty()) text.headline = fmt::format("“{}”", said);
      for (const Item& i : its) text.details.push_back(i.text);
    } else {
      const auto& ws = frame_words[k];
      // Sentences of the key frame's words: the index of each word's sentence start.
      std::vector<std::size_t> sentence(ws.size(), 0);
      std::size_t in_sentence = 0;
      for (std::size_t w = 0; w < ws.size(); ++w) {
        bool starts_here = w == 0;
        if (!starts_here) {
          const std::string_view prev = without_closing(unicode::trim(ws[w - 1]->text));
          const char last = prev.empty() ? '\0' : prev.back();
          starts_here = (last != '\0' && std::string_view(".!?;:").find(last) != std::string_view::npos) ||
                        (last == ',' && in_sentence >= 3) || minus(ws[w]->t0, ws[w - 1]->t1) >= 1500;
        }
        if (starts_here) in_sentence = 0;
        sentence[w] = starts_here ? w : sentence[w - 1];
        ++in_sentence;
      }
      std::vector<std::uint64_t> cuts;
      for (const Item& i : its) {
        const std::uint64_t t = i.t;
        const auto w = static_cast<std::size_t>(
            std::find_if(ws.begin(), ws.end(), [t](const WordTiming* x) { return x->t0 >= t; }) - ws.begin());
        std::uint64_t cut = t;
        if (w < ws.size() && sentence[w] != w) {
          const WordTiming* s = ws[sentence[w]];
          if (t - std::min(t, s->t0) <= 3000) {
            cut = s->t0;
          } else {
            std::size_t last = w;
            while (last + 1 < ws.size() && sentence[last + 1] == sentence[w]) ++last;
            const std::uint64_t e = ws[last]->t1;
            if (minus(e, t) > 1200) {
              cut = t;
            } else {
              cut = last + 1 < ws.size() ? ws[last + 1]->t0 : plus(e, 1);
            }
          }
        }
        cuts.push_back(cuts.empty() ? cut : std::max(cut, cuts.back()));
      }
      constexpr std::uint64_t kEnd = std::numeric_limits<std::uint64_t>::max();
      text.headline = said_between(ws, 0, cuts.empty() ? kEnd : cuts.front());
      std::optional<std::string> pending;
      for (std::size_t i = 0; i < its.size(); ++i) {
        const std::string segment = said_between(ws, cuts[i], i + 1 < its.size() ? cuts[i + 1] : kEnd);
        if (its[i].mark) {
          if (pending) text.details.push_back(*std::exchange(pending, std::nullopt));
          text.details.push_back(segment.empty() ? its[i].text : its[i].text + " " + segment);
        } else {
          std::string line = pending ? *pending + " " + its[i].text : its[i].text;
          pending.reset();
          if (!segment.empty()) {
            text.details.push_back(line + " " + segment);
          } else {
            pending = std::move(line);
          }
        }
      }
      if (pending) text.details.push_back(*pending);
    }
    if (text.headline.empty() && text.details.empty()) text.headline = without_points(b.keyframes[k].event);
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace marvex_capture::agent_context
