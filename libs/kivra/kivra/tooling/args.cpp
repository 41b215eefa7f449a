#include "kivra/tooling/args.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/sat_cast.hpp"
#include "base/unicode_text.hpp"

namespace kivra::tooling {

namespace {

std::once_flag extra_once;
std::vector<std::string> extra_cell;  // written once, under extra_once

using base::unicode::equals_ignoring_ascii_case;

bool digit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` (no sign) is digits with an optional point and exponent; `scale` gets the
// power of ten of its leading digit, which tells an overflow from an underflow.
bool decimal(std::string_view text, long& scale) {
  std::size_t i = 0;
  long int_digits = 0;
  long leading_zeros_after_point = 0;
  bool any = false;
  bool nonzero = false;
  while (i < text.size() && digit(text[i])) {
    if (text[i] != '0' || nonzero) {
      nonzero = true;
      ++int_digits;
    }
    any = true;
    ++i;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && digit(text[i])) {
      if (!nonzero && text[i] == '0') ++leading_zeros_after_point;
      if (text[i] != '0') nonzero = true;
      any = true;
      ++i;
    }
  }
  if (!any) return false;
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    for (; i < text.size() && digit(text[i]); ++i) exponent = std::min(exponent * 10 + (text[i] - '0'), 1'000'000L);
    if (negative) exponent = -exponent;
  }
  if (i != text.size()) return false;
  scale = int_digits > 0 ? int_digits - 1 + exponent : exponent - leading_zeros_after_point - 1;
  return true;
}

template <class T>
std::optional<T> read(std::string_view text) {
  text = base::unicode::trim(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const T sign = negative ? T(-1) : T(1);
  if (equals_ignoring_ascii_case(text, "inf") || equals_ignoring_ascii_case(text, "infinity")) {
    return sign * std::numeric_limits<T>::infinity();
  }
  if (equals_ignoring_ascii_case(text, "nan")) return std::numeric_limits<T>::quiet_NaN();
  long scale = 0;
  if (!decimal(text, scale)) return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    return sign * (scale > 0 ? std::numeric_limits<T>::infinity() : T(0));
  }
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return sign * value;
}

}  // namespace

const std::vector<std::string>& extra_args() { return extra_cell; }

std::optional<double> read_number(std::string_view text) { return read<double>(text); }
std::optional<float> read_number_f32(std::string_view text) { return read<float>(text); }

}  // namespace kivra::tooling

namespace kivra::tooling::args {

namespace {

using windows::KeysCorner;
using windows::KeysTheme;
using windows::ScrollBars;

constexpr std::string_view kHelp[] = {
    "usage: <app> [window]",
    "  --snap out.png        render offscreen (no window) at --at seconds",
    "  --scene NAME          start from a named scene (--list-scenes)",
    "  --playground [NAME]   open App::playground at launch, at a story; headless too",
    "  --variant N|NAME      open --playground's story on a variant (1 is the first)",
    "                        (--snap with --playground takes only the story's stage by default;",
    "                        --out, --video and --strip frames are the whole window)",
    "  --whole-window        --snap with --playground takes the whole window: list, stage and side",
    "  --crop KEY            crop --snap to the element with that key or path (with --playground,",
    "                        one on the stage, or anywhere in the window with --whole-window)",
    "  --at SECONDS          virtual time of the snapshot/tree (default: end of frames or script);",
    "                        mark:NAME or mark:NAME+0.5 for a script mark's time (also --start)",
    "  --size WxH            viewport in points      --scale N   device scale (default 2)",
    "  --theme dark|light    system appearance",
    "  --scroll-bars MODE    scroll bars: when-scrolling (headless default), always, automatic",
    "  --script FILE.json    timestamped input, replayed headless (move/down/up/tap/drag, keys,",
    "                        {\"focus\":false}); a key with \"repeat\":true is a held key's auto-repeat;",
    "                        {\"type\":\"mark\",\"name\":N} marks a time;",
    "                        {\"type\":\"shortcut\",\"chord\":\"cmd+space\"} presses a chord through its",
    "                        registered global shortcut handler, never on_key;",
    "                        an object adds \"displays\" and \"pointer\" for place() (kivra-placed, --tree)",
    "                        menu-pick with an \"id\" and menu-cancel answer a pop-up menu;",
    "                        file-dialog with a \"path\" and file-dialog-cancel a file dialog;",
    "                        pick at a \"key\" or \"x\"/\"y\", in a \"scope\", prints kivra-picked",
    "  --frames N --fps 60 --start S --out DIR     dump N frames from S seconds",
    "  --video out.mp4       stream frames into ffmpeg (.mp4 H.264, .mov ProRes 4444, .webm VP9);",
    "                        --frames N or --duration SECONDS|auto long (default auto: to the",
    "                        script's \"end\" mark, or 1 s after its last event)",
    "  --keys [CORNER]       draw keycaps for script keys and chords on frames (bottom-left default;",
    "                        bottom, bottom-right, top-left, top, top-right); never in --tree",
    "  --keys-theme auto|light|dark   cap colours (default auto: match the app's background)",
    "  --pointer             draw a ripple where the script presses",
    "  --desktop BACKDROP.png  draw every visible window at its placed frame, with corners and",
    "                        shadows, over the backdrop (scaled to fill). The output is --size",
    "                        points, else the script's primary display, else the backdrop's pixels",
    "                        at --scale; script x/y are output points, keys go to the key window;",
    "                        --window KEY picks the window --scene and --tree describe",
    "  --strip out.png --crop x,y,w,h --every K    tile dumped frames into one image",
    "                        (repeat --crop to stack several regions per frame; --cols N per row)",
    "  --tree out.json       element tree with animated values",
    "  --trace out.jsonl     per-frame rects/opacity in motion-lint JSONL, with the tracks each frame",
    "                        sampled (tk) and why it was animating (quality.why)",
    "  --trace-all           trace unkeyed elements too, by path",
    "  --native             trace native submissions; --frames N stops after N frames",
    "  --first-pixels        report when the first GPU-complete offscreen pixels are readable",
    "  --window KEY         select a window for headless tools (run_windows, App::window)",
    "  --list-windows       list window keys using a deterministic virtual display",
    "  --chrome              draw where macOS puts the traffic lights; list elements overlapping them",
    "  other arguments are passed to the app (kivra::tooling::extra_args)",
};
static_assert(std::size(kHelp) == 49);

constexpr std::string_view kCorners[] = {"bottom-left", "bottom", "bottom-right", "top-left", "top", "top-right"};

double number(const std::string& value) {
  auto n = read_number(value);
  if (!n) die("not a number: " + value);
  return *n;
}

// A whole count: the whole part, negative and not-a-number values 0, huge ones the largest.
std::uint32_t count(const std::string& value) { return base::sat_cast<std::uint32_t>(std::trunc(number(value))); }

bool positive_finite(std::optional<float> v) { return v && std::isfinite(*v) && *v > 0; }

std::pair<float, float> size_of(const std::string& value) {
  const auto x = value.find('x');
  if (x != std::string::npos) {
    auto w = read_number_f32(std::string_view(value).substr(0, x));
    auto h = read_number_f32(std::string_view(value).substr(x + 1));
    if (positive_finite(w) && positive_finite(h)) return {*w, *h};
  }
  die("--size is WxH, both above 0: " + value);
}

void crop(Args& args, const std::string& value) {
  std::vector<float> pieces;
  bool numbers = true;
  std::size_t from = 0;
  while (true) {
    const auto comma = value.find(',', from);
    auto n = read_number_f32(std::string_view(value).substr(from, comma == std::string::npos ? std::string::npos
                                                                                              : comma - from));
    if (n) {
      pieces.push_back(*n);
    } else {
      numbers = false;
    }
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  if (numbers && pieces.size() == 4) {
    args.crop_rects.push_back({pieces[0], pieces[1], pieces[2], pieces[3]});
  } else if (value.find(',') != std::string::npos) {
    die("--crop is x,y,w,h in points, or an element's key or path");
  } else {
    args.crop_key = value;
  }
}

bool is_mark(const std::string& value) { return value.size() > 4 && value.starts_with("mark:"); }

// Reads the value of `option`, one of kValued, into `args`.
void take_value(Args& args, std::string_view option, const std::string& value) {
  if (option == "--snap") {
    args.snap = value;
  } else if (option == "--scene") {
    args.scene = value;
  } else if (option == "--variant") {
    args.variant = value;
  } else if (option == "--crop") {
    crop(args, value);
  } else if (option == "--at") {
    if (is_mark(value)) {
      args.at_mark = value.substr(5);
      args.at.reset();
    } else {
      args.at = number(value);
      args.at_mark.reset();
    }
  } else if (option == "--start") {
    if (is_mark(value)) {
      args.start_mark = value.substr(5);
    } else {
      args.start = number(value);
      args.start_mark.reset();
    }
  } else if (option == "--size") {
    args.size = size_of(value);
  } else if (option == "--scale") {
    auto n = read_number_f32(value);
    if (!positive_finite(n)) die("--scale is a number above 0: " + value);
    args.scale = *n;
  } else if (option == "--theme") {
    args.theme = value;
  } else if (option == "--scroll-bars") {
    const auto mode = base::unicode::trim(value);
    if (mode == "automatic" || mode == "auto") {
      args.scroll_bars = ScrollBars::automatic;
    } else if (mode == "when-scrolling") {
      args.scroll_bars = ScrollBars::when_scrolling;
    } else if (mode == "always") {
      args.scroll_bars = ScrollBars::always;
    } else {
      die("--scroll-bars is when-scrolling, always or automatic: " + value);
    }
  } else if (option == "--script") {
    args.script = value;
  } else if (option == "--frames") {
    args.frames = count(value);
  } else if (option == "--fps") {
    args.fps = number(value);
  } else if (option == "--out") {
    args.out = value;
  } else if (option == "--video") {
    args.video = value;
  } else if (option == "--duration") {
    if (value == "auto") {
      args.duration = windows::DurationAuto{};
    } else {
      args.duration = number(value);
    }
  } else if (option == "--keys-theme") {
    if (value == "light") {
      args.keys_theme = KeysTheme::light;
    } else if (value == "dark") {
      args.keys_theme = KeysTheme::dark;
    } else if (value == "auto") {
      args.keys_theme = KeysTheme::auto_;
    } else {
      die("--keys-theme is auto, light or dark");
    }
  } else if (option == "--desktop") {
    args.desktop = value;
  } else if (option == "--strip") {
    args.strip = value;
  } else if (option == "--every") {
    args.every = std::max<std::uint32_t>(1, count(value));
  } else if (option == "--cols") {
    args.cols = std::max<std::uint32_t>(1, count(value));
  } else if (option == "--tree") {
    args.tree = value;
  } else if (option == "--trace") {
    args.trace = value;
  } else if (option == "--window") {
    args.window = value;
  }
}

constexpr std::string_view kValued[] = {
    "--snap",       "--scene",  "--variant", "--crop",  "--at",       "--start",   "--size",
    "--scale",      "--theme",  "--scroll-bars", "--script", "--frames", "--fps",  "--out",
    "--video",      "--duration", "--keys-theme", "--desktop", "--strip", "--every", "--cols",
    "--tree",       "--trace",  "--window",
};

struct Flag {
  std::string_view name;
  bool Args::*field;
};
constexpr Flag kFlags[] = {
    {"--whole-window", &Args::whole_window}, {"--pointer", &Args::pointer},
    {"--trace-all", &Args::trace_all},       {"--native", &Args::native},
    {"--first-pixels", &Args::first_pixels}, {"--list-windows", &Args::list_windows},
    {"--list-scenes", &Args::list_scenes},   {"--chrome", &Args::chrome},
};

}  // namespace

std::string help_text() {
  std::string text;
  for (const auto line : kHelp) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

Args Args::parse(int argc, const char* const* argv) {
  std::vector<std::string> list;
  for (int i = 1; i < argc; ++i) list.emplace_back(argv[i]);
  return parse_from(list);
}

Args Args::parse_from(std::span<const std::string> list) {
  Args args;
  std::vector<std::string> extra;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string& arg = list[i];
    const bool has_next = i + 1 < list.size();
    if (arg == "-h" || arg == "--help") {
      std::fprintf(stderr, "%s\n", help_text().c_str());
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(0);
    }
    if (arg == "--hot" || arg == "--hot-control" || arg == "--snap-on-patch") {
      die("live editing requires the kivra/hot feature; use scripts/kivra-dev");
    }
    if (arg == "--keys") {
      args.keys = KeysCorner::bottom_left;
      if (has_next) {
        for (std::size_t c = 0; c < std::size(kCorners); ++c) {
          if (list[i + 1] == kCorners[c]) {
            args.keys = static_cast<KeysCorner>(c);
            ++i;
            break;
          }
        }
      }
      continue;
    }
    if (arg == "--playground") {
      args.playground = windows::Playground{};
      if (has_next && !(list[i + 1].size() > 1 && list[i + 1].starts_with("--"))) args.playground->story = list[++i];
      continue;
    }
    if (const auto* flag = std::find_if(std::begin(kFlags), std::end(kFlags), [&](const Flag& f) { return f.name == arg; });
        flag != std::end(kFlags)) {
      args.*(flag->field) = true;
      continue;
    }
    if (std::find(std::begin(kValued), std::end(kValued), arg) != std::end(kValued)) {
      if (!has_next) die(arg + " needs a value");
      take_value(args, arg, list[++i]);
      continue;
    }
    extra.push_back(arg);
  }
  if (args.variant && !args.playground) die("--variant needs --playground");
  if (args.crop_key && !args.snap) die("--crop KEY needs --snap");
  if (args.whole_window && (!args.playground || !args.snap)) die("--whole-window needs --playground and --snap");
  std::call_once(extra_once, [&] { extra_cell = std::move(extra); });
  return args;
}

void die(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(2);
}

}  // namespace kivra::tooling::args
