#include "marvex_capture/model.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/json.hpp"

namespace marvex_capture::model {
namespace {

namespace json = base::json;

MarvexBundle minimal() {
  MarvexBundle b;
  b.id = "marvex-1-a";
  b.created_at_ms = 1700000000000;
  b.duration_ms = 1500;
  b.target.display_id = 1;
  b.target.frame = {0, 0, 1280, 800, 1};
  b.transcript.source = "none";
  b.contact_sheet = "contact-sheet.png";
  return b;
}

// Every optional key present, two entries in each list.
MarvexBundle full() {
  MarvexBundle b = minimal();
  b.target = {CaptureMode::window, "Notes", "org.example.Notes", "draft \"1\"\n", 42, 2, {10.5, 20, 640, 480, 2}};
  b.transcript = {"tavrin", "tavrin", "hello there", {{0, 500, "hello"}, {500, 900, "there"}},
                  {{0, 400, "hello"}, {500, 900, "there"}}, true, MissingTranscript{"Transcriber unavailable.", true}};
  b.note = "a note";
  Stroke ink{100, 400, 1280, 800, "Save button", 0, false, {0, 10000, 0, 5000, 2500, 16}};
  Stroke laser{500, 700, 1280, 800, std::nullopt, std::nullopt, true, {1, 2, 3}};
  b.strokes = {ink, laser};
  Mark circle{"m1", {0}, 100, 400, {0.1f, 0.2f, 0.3f, 0.4f}, Shape::circle, NormPoint{0.1f, 0.2f},
              NormPoint{0.3f, 0.4f}, 1, "Save", "circled Save", "frames/frame-01.png"};
  Mark flag{"m2", {}, 800, 800, {0, 0, 1, 1}, Shape::flag, std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, "flagged", std::nullopt};
  b.marks = {circle, flag};
  b.events = {event::Click{5, 0.5f, 0.25f, "left", "Save", "button"},
              event::Drag{10, 20, 0, 0, 1, 1, "slider", "left", {{0.5f, 0.5f}, {0.75f, 0.75f}}}};
  b.keyframes = {{1, 0, KeyframeReason::initial, "frames/frame-01.png", "initial view", "hi", "m1",
                  NormPoint{0.5f, 0.5f}},
                 {2, 900, KeyframeReason::scene_change, "frames/frame-02.png", "scene changed", std::nullopt,
                  std::nullopt, std::nullopt}};
  b.video = "recording.mp4";
  b.video_offset_ms = 12;
  b.audio = "audio.wav";
  b.source = "src";
  b.device = DeviceInfo{"Phone", "usb", "id1", "model", "os", 390, 844, std::array<double, 3>{1.5, 2, 3},
                        "App", "1.0", "1"};
  b.context = {{"b", "2"}, {"a", "1"}};
  b.context_changes = {{5, "a", "x"}, {6, "b", std::nullopt}};
  b.screens = {{0, 10, "home"}, {10, 20, "detail"}};
  WindowEntry entry{7, "Notes", "org.example.Notes", false, "Draft", {1, 2, 3, 4}, 3, true};
  b.windows = {{0, {entry, WindowEntry{8, "Term", std::nullopt, true, "", {0, 0, 10, 10}, 0, false}}}, {66, {entry}}};
  b.cursor = {{0, 0.5f, 0.25f}, {66, 0.0001f, 1}};
  b.no_screen = "the screen recorded no frames";
  return b;
}

std::string write(const MarvexBundle& b, json::Style style = json::Style::pretty) {
  auto text = json::write_text(b, style);
  EXPECT_TRUE(text.has_value()) << text.error().text();
  return text.value_or("");
}

std::string keys_of(const std::string& compact_object) {
  auto value = json::parse(compact_object);
  std::string out;
  for (auto& [key, item] : value->items()) out += key + " ";
  return out;
}

TEST(BundleRecordWrite, AFullRecordRoundTripsByteForByte) {
  const std::string first = write(full());
  auto read = json::read_text<MarvexBundle>(first);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(*read, full());
  EXPECT_EQ(write(*read), first);
  EXPECT_EQ(first.front(), '{');
  EXPECT_EQ(first.back(), '}');
  EXPECT_EQ(keys_of(write(full(), json::Style::compact)),
            "version id createdAtMs durationMs target transcript note strokes marks events keyframes contactSheet "
            "video videoOffsetMs audio source device context contextChanges screens windows cursor noScreen ");
  // The indented form puts each array element on its own line, also a cursor sample's numbers.
  EXPECT_NE(first.find("\"cursor\": [\n    [\n      0,\n      0.5,\n      0.25\n    ],"), std::string::npos) << first;
  EXPECT_NE(first.find("\"context\": {\n    \"a\": \"1\",\n    \"b\": \"2\"\n  }"), std::string::npos);
  EXPECT_NE(first.find("\"windowTitle\": \"draft \\\"1\\\"\\n\""), std::string::npos);
}

TEST(BundleRecordWrite, DefaultsAndAbsentValuesAreLeftOut) {
  EXPECT_EQ(write(minimal(), json::Style::compact),
            R"({"version":1,"id":"marvex-1-a","createdAtMs":1700000000000,"durationMs":1500,)"
            R"("target":{"mode":"display","displayId":1,"frame":{"x":0.0,"y":0.0,"width":1280.0,"height":800.0,)"
            R"("scale":1.0}},"transcript":{"source":"none","text":"","segments":[]},"strokes":[],"marks":[],)"
            R"("events":[],"keyframes":[],"contactSheet":"contact-sheet.png"})");
  const std::string pretty = write(minimal());
  EXPECT_NE(pretty.find("\"strokes\": [],\n"), std::string::npos);

  // A version read as 2 is written as 1.
  MarvexBundle two = minimal();
  two.version = 2;
  EXPECT_EQ(write(two, json::Style::compact).rfind("{\"version\":1,", 0), 0u);

  struct Case {
    std::string written;
    std::string expected;
  };
  Stroke pinned{1, 2, 3, 4, std::nullopt, 0, false, {}};
  const Case cases[] = {
      {json::write_text(pinned, json::Style::compact).value(), R"({"t0":1,"t1":2,"fw":3,"fh":4,"pin":0,"pts":[]})"},
      {json::write_text(Stroke{1, 2, 3, 4, "", std::nullopt, false, {}}, json::Style::compact).value(),
       R"({"t0":1,"t1":2,"fw":3,"fh":4,"on":"","pts":[]})"},
      {json::write_text(ContextChange{5, "k", std::nullopt}, json::Style::compact).value(),
       R"({"t":5,"key":"k","value":null})"},
      {json::write_text(WindowEntry{1, "A", std::nullopt, true, "", {1, 2, 3, 4}, 0, false}, json::Style::compact)
           .value(),
       R"({"id":1,"app":"A","bounds":[1,2,3,4],"layer":0})"},
      {json::write_text(WindowEntry{1, "A", "a.b", true, "", {1, 2, 3, 4}, 0, false}, json::Style::compact).value(),
       R"({"id":1,"app":"A","bundleId":"a.b","bounds":[1,2,3,4],"layer":0})"},
      {json::write_text(TranscriptData{"offline", std::nullopt, "", {}, {}, false, MissingTranscript{"r", false}},
                        json::Style::compact)
           .value(),
       R"({"source":"offline","text":"","segments":[],"missing":{"reason":"r"}})"},
      {json::write_text(InteractionEvent{event::Key{5, "⌘K"}}, json::Style::compact).value(),
       R"({"kind":"key","t":5,"shortcut":"⌘K"})"},
      {json::write_text(InteractionEvent{event::AppChange{5, "Notes", std::nullopt}}, json::Style::compact).value(),
       R"({"kind":"app_change","t":5,"app":"Notes"})"},
      {json::write_text(CursorSample{3, 0.1f, 1}, json::Style::compact).value(), "[3,0.1,1.0]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected);
}

TEST(BundleRecordWrite, WindowEntriesDifferingOnlyInFrontmostAreUnequal) {
  WindowEntry a{1, "A", std::nullopt, true, "", {1, 2, 3, 4}, 0, false};
  WindowEntry b = a;
  b.frontmost = true;
  EXPECT_NE(a, b);
}

// A bundle document with `inner` replacing the marker in the minimal manifest.
std::string with(const std::string& from, const std::string& to) {
  std::string text = write(minimal(), json::Style::compact);
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(BundleRecordRead, FailuresNameTheRuleAndWhereItBroke) {
  const std::string target = R"("target":{"mode":"display","displayId":1,)";
  const std::string transcript = R"("transcript":{"source":"none","text":"","segments":[]})";
  const std::string events = R"("events":[])";
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  const Case cases[] = {
      {with(R"("id":"marvex-1-a")", R"("id":"a","id":"b")"), "duplicate field `id` at line 1 column 26"},
      {with(R"("durationMs":1500)", R"("durationMs":1500,"videoOffsetMs":null)"),
       "invalid type: null, expected u64 at line 1 column 97"},
      {with(transcript, R"("transcript":{"source":"none","text":"","segments":[],"words":null})"),
       "invalid type: null, expected a sequence at line 1 column 253"},
      {with(transcript, R"("transcript":{"source":"none","text":"","segments":[],"estimated":null})"),
       "invalid type: null, expected a boolean at line 1 column 257"},
      {with(transcript, R"("transcript":{"source":"none","model":null,"text":"","segments":[],"missing":null})"
                        R"(,"note":null)"),
       ""},
      {with(events, R"("events":[{"kind":"click","t":1,"x":0,"y":0,"label":null}])"), ""},
      {with(R"("mode":"display")", R"("mode":"Window")"),
       "unknown variant `Window`, expected one of `display`, `window`, `region`, `device` at line 1 column 102"},
      {with(R"("marks":[])", R"("marks":[{"id":"m","strokes":[],"t0":0,"t1":0,"boxNorm":[0,0,1,1],)"
                             R"("shape":"Circle","description":""}])"),
       "unknown variant `Circle`, expected one of `circle`, `underline`, `line`, `arrow`, `tap`, `pin`, `mark`, "
       "`flag` at line 1 column 337"},
      {with(R"("contactSheet")", R"("cursor":[[1,2]],"contactSheet")"),
       "invalid length 2, expected tuple struct CursorSample with 3 elements at line 1 column 308"},
      {with(R"("contactSheet")", R"("cursor":[[1,2,3,4]],"contactSheet")"), "trailing characters at line 1 column 311"},
      {with(R"("contactSheet")", R"("cursor":[{"t":1,"x":2,"y":3}],"contactSheet")"),
       "invalid type: map, expected tuple struct CursorSample at line 1 column 303"},
      {with(R"("contactSheet")", R"("cursor":[[1,1,0.5]],"contactSheet")"), ""},
      {with(events, R"("events":[{"kind":"click","t":-1,"x":0,"y":0}])"),
       "invalid value: integer `-1`, expected u64 at line 1 column 311"},
      {with(events, R"("events":[{"kind":"click","t":1.5,"x":0,"y":0}])"),
       "invalid type: floating point `1.5`, expected u64 at line 1 column 312"},
      {with(events, R"("events":[{"kind":"key","t":5}])"), "missing field `shortcut` at line 1 column 296"},
      {with(events, R"("events":[{"t":5,"shortcut":"x"}])"), "missing field `kind` at line 1 column 298"},
      {with(events, R"("events":[{"t":5,"shortcut":"x","kind":"key"}])"), ""},
      {with(events, R"("events":[{"kind":5}])"), "invalid type: integer `5`, expected variant identifier at line 1 column 285"},
      {with(events, R"("events":[[]])"), "invalid type: sequence, expected internally tagged enum InteractionEvent at line 1 column 276"},
      {with(target, R"("target":{"mode":"display",)"), "missing field `displayId` at line 1 column 172"},
      {with(target, R"("target":{"mode":"display","windowId":4,"displayId":1,"extra":{"deep":[1,{"x":null}]},)"), ""},
      {with(R"("version":1)", R"("version":2,"unknown":[1,2])"), ""},
      {with(R"("keyframes":[])", R"("keyframes":[{"index":1,"t":0,"reason":"initial","file":"f"}])"),
       "missing field `event` at line 1 column 338"},
      {with(R"("marks":[])", R"("marks":[{"id":"m","strokes":[],"t0":0,"t1":0,"boxNorm":[0,null,1,1],)"
                             R"("shape":"circle","description":""}])"),
       "invalid type: null, expected f32 at line 1 column 318"},
      {with(R"("keyframes":[])", R"("keyframes":[{"index":1,"t":0,"reason":"mark","file":"f","event":"e",)"
                                 R"("cursor":[0.5]}])"),
       "invalid length 1, expected an array of length 2 at line 1 column 361"},
      // A word set read from text fails on a number as serde_json's enums do.
      {with(R"("keyframes":[])", R"("keyframes":[{"index":1,"t":0,"reason":1,"file":"f","event":"e"}])"),
       "expected value at line 1 column 318"},
      {write(minimal()) + "\n", ""},
      {write(minimal()) + " x", "trailing characters at line 27 column 3"},
  };
  for (const Case& c : cases) {
    auto got = json::read_text<MarvexBundle>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(got.has_value()) << c.text << "\n" << got.error().text();
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().text(), c.error) << c.text;
    }
  }
}

TEST(BundleRecordRead, AVariantsFieldsInTheWrongFormNameTheVariant) {
  auto text = json::read_text<event::Click>(R"("x")");
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().text(), "invalid type: string \"x\", expected struct variant InteractionEvent::Click at line 1 column 3");
  auto short_array = json::read_text<event::AppEvent>("[1]");
  ASSERT_FALSE(short_array.has_value());
  EXPECT_EQ(short_array.error().message(), "invalid length 1, expected struct variant InteractionEvent::AppEvent with 2 elements");
}

TEST(BundleRecordRead, ValuesReadAsWritten) {
  std::string text = with(R"("events":[])", R"("events":[{"kind":"click","t":1,"x":1,"y":0,"label":null},)"
                                            R"({"kind":"drag","t":1,"t1":2,"x0":0,"y0":0,"x1":1,"y1":1}],)"
                                            R"("context":{"k":"first","k":"last"},"contextChanges":[{"t":1,"key":"k"}])");
  const std::string transcript = R"({"source":"none","text":"","segments":[]})";
  text.replace(text.find(transcript), transcript.size(),
               R"({"text":"","segments":[{"t0":5000,"t1":4000,"text":"x"}],"source":"tavrin"})");
  auto read = json::read_text<MarvexBundle>(text);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  const auto& click = std::get<event::Click>(read->events[0]);
  EXPECT_EQ(click.x, 1.0f);
  EXPECT_FALSE(click.label.has_value());
  EXPECT_TRUE(std::get<event::Drag>(read->events[1]).path.empty());
  EXPECT_EQ(read->events[1].timestamp_ms(), 1u);
  EXPECT_EQ(read->context.at("k"), "last");
  EXPECT_FALSE(read->context_changes[0].value.has_value());
  EXPECT_EQ(read->transcript.segments[0].t0, 5000u);
  EXPECT_EQ(read->video_offset_ms, 0u);
  EXPECT_EQ(read->version, 1u);
}

TEST(BundleRecordRead, NestingStopsAtTheLimit) {
  // The bundle object is level 1; an unknown key holds the rest.
  const auto nested = [](int levels) {
    std::string inner;
    for (int i = 1; i < levels; ++i) inner += "[";
    for (int i = 1; i < levels; ++i) inner += "]";
    return with(R"("version":1)", R"("version":1,"deep":)" + inner);
  };
  EXPECT_TRUE(json::read_text<MarvexBundle>(nested(127)).has_value());
  auto deep = json::read_text<MarvexBundle>(nested(128));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message(), "recursion limit exceeded");
}

TEST(StrokePoints, PacksAreReadInWholeTriples) {
  struct Case {
    std::vector<std::int32_t> pts;
    std::size_t points;
  };
  for (const Case& c : {Case{{}, 0}, Case{{1}, 0}, Case{{1, 2}, 0}, Case{{1, 2, 3, 4}, 1}, Case{{1, 2, 3, 4, 5}, 1}}) {
    Stroke s;
    s.pts = c.pts;
    EXPECT_EQ(s.timed_points().size(), c.points);
    EXPECT_EQ(s.normalized_points().size(), c.points);
  }

  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  Stroke s;
  s.t0 = 100;
  s.pts = {10000, 0, -5, 1, 10000, 7};
  const auto points = s.timed_points();
  EXPECT_EQ(points[0], (TimedPoint{1.0f, 0.0f, 100}));
  EXPECT_EQ(points[1], (TimedPoint{1.0f / 10000.0f, 1.0f, 107}));
  EXPECT_EQ(s.normalized_points()[1], (NormPoint{1.0f / 10000.0f, 1.0f}));
  s.t0 = largest - 3;
  s.pts = {0, 0, 2'000'000'000};
  EXPECT_EQ(s.timed_points()[0].t, largest);
}

}  // namespace
}  // namespace marvex_capture::model
