#include "capture_run/keyframes_run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/file.hpp"
#include "base/json.hpp"
#include "base/json_record.hpp"
#include "marvex_capture/keyframes.hpp"
#include "marvex_capture/model.hpp"
#include "marvex_capture/sketch.hpp"

namespace capture_run {
namespace {

namespace json = base::json;
namespace model = marvex_capture::model;
using Rgb = std::array<std::uint8_t, 3>;

// A rectangle of one colour over a picture, in normalized coordinates (x0, y0, x1, y1).
struct Patch {
  std::array<float, 4> box{};
  Rgb rgb{};
};

// One candidate frame: a background colour with patches drawn over it.
struct Picture {
  std::uint64_t t = 0;
  std::uint32_t width = 160;
  std::uint32_t height = 90;
  Rgb rgb{};
  std::vector<Patch> patches;
};

// From `from` on, the program's frames have this colour and these patches.
struct Step {
  std::uint64_t from = 0;
  Rgb rgb{};
  std::vector<Patch> patches;
};

// Frames every `every` ms from 0 up to `until` (the duration when 0), changing at each step;
// black before the first.
struct Program {
  std::uint64_t every = 500;
  std::uint64_t until = 0;
  std::uint32_t width = 160;
  std::uint32_t height = 90;
  std::vector<Step> colours;
};

// What a stopped capture hands to finishing, plus the context that the summary reads. The
// records keep the manifest's own forms and keys.
struct Fixture {
  std::uint64_t duration_ms = 0;
  model::TargetInfo target;
  std::vector<Picture> frames;
  std::optional<Program> program;
  std::vector<model::Stroke> strokes;
  std::vector<model::InteractionEvent> events;
  std::vector<std::uint64_t> flags;
  model::TranscriptData transcript;
  std::optional<std::string> note;
  std::map<std::string, std::string> context;
  std::vector<model::ContextChange> context_changes;
  std::vector<model::ScreenSpan> screens;
  std::vector<model::WindowSnapshot> windows;
  std::optional<model::DeviceInfo> device;
  std::optional<std::string> no_screen;
  std::optional<std::uint32_t> max_keyframes;
};

using json::field;

const json::Record<Patch>& json_record(json::For<Patch>) {
  static const auto record =
      json::record<Patch>("Patch", field("box", &Patch::box).required(), field("rgb", &Patch::rgb).required());
  return record;
}

const json::Record<Picture>& json_record(json::For<Picture>) {
  static const auto record = json::record<Picture>(
      "Picture", field("t", &Picture::t).required(), field("width", &Picture::width),
      field("height", &Picture::height), field("rgb", &Picture::rgb), field("patches", &Picture::patches));
  return record;
}

const json::Record<Step>& json_record(json::For<Step>) {
  static const auto record =
      json::record<Step>("Step", field("from", &Step::from).required(), field("rgb", &Step::rgb).required(),
                         field("patches", &Step::patches));
  return record;
}

const json::Record<Program>& json_record(json::For<Program>) {
  static const auto record = json::record<Program>(
      "Program", field("every", &Program::every), field("until", &Program::until), field("width", &Program::width),
      field("height", &Program::height), field("colours", &Program::colours).required());
  return record;
}

const json::Record<Fixture>& json_record(json::For<Fixture>) {
  static const auto record = json::record<Fixture>(
      "Fixture", field("durationMs", &Fixture::duration_ms).required(), field("target", &Fixture::target),
      field("frames", &Fixture::frames), field("program", &Fixture::program), field("strokes", &Fixture::strokes),
      field("events", &Fixture::events), field("flags", &Fixture::flags),
      field("transcript", &Fixture::transcript), field("note", &Fixture::note),
      field("context", &Fixture::context), field("contextChanges", &Fixture::context_changes),
      field("screens", &Fixture::screens), field("windows", &Fixture::windows), field("device", &Fixture::device),
      field("noScreen", &Fixture::no_screen), field("maxKeyframes", &Fixture::max_keyframes));
  return record;
}

model::RgbaFrame paint(std::uint64_t t, std::uint32_t width, std::uint32_t height, const Rgb& rgb,
                       const std::vector<Patch>& patches) {
  model::RgbaFrame frame{.rgba = {}, .t = t, .width = width, .height = height, .badge_right = false};
  frame.rgba.resize(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < frame.rgba.size(); i += 4) {
    std::copy(rgb.begin(), rgb.end(), frame.rgba.begin() + static_cast<std::ptrdiff_t>(i));
    frame.rgba[i + 3] = 255;
  }
  for (const Patch& p : patches) {
    const auto column = [&](float x) { return static_cast<std::uint32_t>(std::clamp(x, 0.0f, 1.0f) * width); };
    const auto row = [&](float y) { return static_cast<std::uint32_t>(std::clamp(y, 0.0f, 1.0f) * height); };
    for (std::uint32_t y = row(p.box[1]); y < row(p.box[3]); ++y) {
      for (std::uint32_t x = column(p.box[0]); x < column(p.box[2]); ++x) {
        std::copy(p.rgb.begin(), p.rgb.end(), frame.rgba.begin() + (std::ptrdiff_t{y} * width + x) * 4);
      }
    }
  }
  return frame;
}

std::vector<model::RgbaFrame> candidate_frames(const Fixture& f) {
  std::vector<model::RgbaFrame> frames;
  for (const Picture& p : f.frames) frames.push_back(paint(p.t, p.width, p.height, p.rgb, p.patches));
  if (f.program && f.program->every > 0) {
    const Program& p = *f.program;
    const std::uint64_t until = p.until != 0 ? p.until : f.duration_ms;
    for (std::uint64_t t = 0; t < until; t += p.every) {
      const Step* step = nullptr;
      for (const Step& s : p.colours) {
        if (s.from <= t) step = &s;
      }
      frames.push_back(step != nullptr ? paint(t, p.width, p.height, step->rgb, step->patches)
                                       : paint(t, p.width, p.height, Rgb{}, {}));
    }
  }
  return frames;
}

// The marks finishing makes: the ink's, then one per flagged moment.
std::vector<model::Mark> marks_with_flags(const Fixture& f) {
  std::vector<model::Mark> marks = marvex_capture::sketch::marks_of(f.strokes);
  for (std::size_t i = 0; i < f.flags.size(); ++i) {
    model::Mark flag;
    flag.id = fmt::format("f{}", i + 1);
    flag.t0 = flag.t1 = f.flags[i];
    flag.box_norm = {0, 0, 1, 1};
    flag.shape = model::Shape::flag;
    flag.description = "flagged this moment";
    marks.push_back(std::move(flag));
  }
  return marks;
}

// Six key frames under 40 s, one more every further 20 s, twelve at most.
std::size_t keyframe_count(std::uint64_t duration_ms) {
  const std::uint64_t beyond = duration_ms > 20000 ? duration_ms - 20000 : 0;
  return 6 + static_cast<std::size_t>(std::min<std::uint64_t>(6, beyond / 20000));
}

template <class T>
void print_json_line(const T& value, std::string_view before = "") {
  auto text = json::write_text(value, json::Style::compact);
  fmt::print("{}{}\n", before, text ? *text : "(" + text.error().text() + ")");
}

}  // namespace

std::optional<ChosenFixture> choose_fixture(const std::filesystem::path& path) {
  const auto text = base::file::read_file(path);
  if (!text) {
    fmt::print(stderr, "capture-run: {}\n", text.error().message());
    return std::nullopt;
  }
  const auto fixture = json::read_text<Fixture>(*text);
  if (!fixture) {
    fmt::print(stderr, "capture-run: {}: {}\n", path.string(), fixture.error().text());
    return std::nullopt;
  }
  const Fixture& f = *fixture;
  const std::vector<model::RgbaFrame> frames = candidate_frames(f);
  std::vector<model::Mark> marks = marks_with_flags(f);
  const std::size_t count = f.max_keyframes ? *f.max_keyframes : keyframe_count(f.duration_ms);
  ChosenFixture chosen;
  chosen.pairs = marvex_capture::keyframes::select_keyframes(frames, f.strokes, marks, f.events, f.transcript, count);

  model::MarvexBundle& bundle = chosen.bundle;
  for (const auto& [keyframe, frame] : chosen.pairs) bundle.keyframes.push_back(keyframe);
  bundle.id = path.stem().string();
  bundle.duration_ms = f.duration_ms;
  bundle.target = f.target;
  bundle.transcript = f.transcript;
  bundle.note = f.note;
  bundle.strokes = f.strokes;
  bundle.marks = std::move(marks);
  bundle.events = f.events;
  bundle.contact_sheet = "contact-sheet.png";
  bundle.device = f.device;
  bundle.context = f.context;
  bundle.context_changes = f.context_changes;
  bundle.screens = f.screens;
  bundle.windows = f.windows;
  bundle.no_screen = f.no_screen;
  return chosen;
}

int run_keyframes(const std::filesystem::path& path) {
  const auto chosen = choose_fixture(path);
  if (!chosen) return 1;
  const model::MarvexBundle& bundle = chosen->bundle;
  fmt::print("# marks\n");
  for (const model::Mark& m : bundle.marks) print_json_line(m);
  fmt::print("# settled events\n");
  for (const model::InteractionEvent& e : marvex_capture::sketch::settled_events(bundle.events)) {
    print_json_line(e, marvex_capture::sketch::describe_event(e) + " ");
  }
  fmt::print("# key frames\n");
  for (const auto& [keyframe, frame] : chosen->pairs) {
    print_json_line(keyframe, fmt::format("{}×{} ", frame.width, frame.height));
  }
  const std::filesystem::path folder = path.stem().string() + ".marvex";
  fmt::print("# summary.md\n{}", marvex_capture::sketch::summary_markdown_with(bundle, folder, false));
  fmt::print("# summary.md with agentContext\n{}",
             marvex_capture::sketch::summary_markdown_with(bundle, folder, true));
  return 0;
}

}  // namespace capture_run
