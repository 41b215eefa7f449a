#include "kivra/tooling/script.hpp"

#include <algorithm>
#include <cmath>

#include "base/file.hpp"
#include "base/json_tree.hpp"
#include "base/json_value.hpp"
#include "base/sat_cast.hpp"
#include "base/unicode_text.hpp"
#include "kivra/tooling/args.hpp"

namespace kivra::tooling {

using base::json::Value;

namespace {

using namespace ev_kind;
using input::physical_input::Flags;

// Steps per second of drags, scrolls and resizes.
constexpr double kSteps = 120;
constexpr double kTapHold = 0.08;
constexpr double kClickHold = 0.06;
constexpr double kClickGap = 0.15;
constexpr double kTypingEvery = 0.035;
constexpr double kDragDuration = 0.3;
constexpr double kScrollDuration = 0.2;
constexpr double kMinDuration = 0.01;
constexpr double kDragRelease = 0.02;
constexpr double kFlingAfter = 0.0001;

const Value* member(const Value& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<double> number(const Value& object, const char* name) {
  const Value* v = member(object, name);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}
double number_or(const Value& object, const char* name, double fallback) { return number(object, name).value_or(fallback); }
float f32(double value) { return static_cast<float>(value); }

const std::string* string(const Value& object, const char* name) {
  const Value* v = member(object, name);
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

std::optional<bool> boolean(const Value& object, const char* name) {
  const Value* v = member(object, name);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}
bool is_true(const Value& object, const char* name) { return boolean(object, name).value_or(false); }

Flags flags_of(const Modifiers& m) {
  return Flags{m.shift != 0, m.cmd != 0, m.alt != 0, m.ctrl != 0, m.logo != 0};
}

shortcuts::parse::Shortcut chord(const std::string& text) {
  auto parsed = shortcuts::parse::Shortcut::from_str(text);
  if (!parsed) args::die(parsed.error().text());
  return *parsed;
}

// The five flags of a chord's modifier bits; cmd sets the logo flag too.
Modifiers modifiers_of(std::uint8_t bits) {
  namespace bit = shortcuts::parse::modifier;
  const std::uint8_t cmd = (bits & bit::super) != 0 ? 1 : 0;
  return Modifiers{static_cast<std::uint8_t>((bits & bit::shift) != 0), cmd,
                   static_cast<std::uint8_t>((bits & bit::alt) != 0), static_cast<std::uint8_t>((bits & bit::ctrl) != 0),
                   cmd};
}

// The number of steps of a duration: rounded up at 120 per second.
std::uint32_t steps_of(double duration) { return std::max<std::uint32_t>(1, base::sat_cast<std::uint32_t>(std::ceil(duration * kSteps))); }

float smoothstep(float f) { return f * f * (3.0F - 2.0F * f); }

struct Expander {
  std::vector<Ev>& out;
  double t = 0;

  void add(At at, EvKind kind, double time) { out.push_back(Ev{std::move(at), std::move(kind), time}); }
  void add(At at, EvKind kind) { add(std::move(at), std::move(kind), t); }

  void file_drag(const Value& value, const char* name, bool drop, const Value& event);
  void keys(const Value& event, bool up, const At& target);
  void typed(const Value& event);
};

void Expander::file_drag(const Value& value, const char* name, bool drop, const Value& event) {
  const std::string label(name);
  if (!drop && value.is_string() && value.get_ref<const std::string&>() == "leave") {
    add(At::Offset{}, FileDrag{2, {}});
    return;
  }
  const Value* paths = member(value, "paths");
  if (paths == nullptr || !paths->is_array()) args::die(label + " needs \"paths\": [\"a file\", …]");
  std::vector<std::string> list;
  for (const auto& path : *paths) {
    if (!path.is_string()) args::die(label + ": paths are strings");
    list.push_back(path.get<std::string>());
  }
  std::optional<At> point;
  if (const Value* at = member(value, "at"); at != nullptr) {
    if (at->is_array() && at->size() == 2 && (*at)[0].is_number() && (*at)[1].is_number()) {
      point = At::Point{f32((*at)[0].get<double>()), f32((*at)[1].get<double>())};
    }
  } else if (const std::string* key = string(value, "key")) {
    point = At::Key{*key};
  }
  if (!point) args::die(label + " needs \"at\": [x, y] or \"key\"");
  add(*point, FileDrag{0, list});
  if (drop) {
    const double hover = std::max(0.0, number_or(value, "hover", 0));
    add(*point, FileDrag{1, std::move(list)}, t + hover);
  }
  (void)event;
}

void Expander::keys(const Value& event, bool up, const At& target) {
  (void)target;
  const std::string* name_member = string(event, "name");
  const std::string name = name_member ? *name_member : std::string();
  const Modifiers held = key_names::modifiers(event);
  key_names::Key key;
  if (name.size() == 1 && held.cmd) {
    const char c = base::unicode::ascii_lower(name[0]);
    key = key_names::key_kind::CommandChar{static_cast<char32_t>(static_cast<unsigned char>(c))};
  } else if (auto named = key_names::key(name)) {
    key = *named;
  } else {
    args::die("unknown key " + name);
  }
  const bool repeat = is_true(event, "repeat");
  const std::string* code = string(event, "code");
  if (code == nullptr) {
    if (up) {
      add(At::Offset{}, KeyUp{key, held});
    } else {
      add(At::Offset{}, Key{key, held, repeat});
    }
    return;
  }
  const std::uint8_t physical = chord(*code).key();
  const auto base = key_names::base(event, name, held);
  const Flags flags = flags_of(held);
  if (up) {
    add(At::Offset{}, KeyWithCode{key, held, PhysicalInput::key(physical, false, flags, repeat), base});
    return;
  }
  add(At::Offset{}, KeyWithCode{key, held, PhysicalInput::key(physical, true, flags, repeat), base});
  add(At::Offset{}, Physical{PhysicalInput::key(physical, false, flags)});
}

struct Button {
  EvKind down;
  EvKind up;
};

Button button_of(const Value& event) {
  const std::string* name = string(event, "button");
  const std::string button = name ? *name : "primary";
  if (button == "primary") return {PrimaryDown{}, PrimaryUp{}};
  if (button == "secondary") return {SecondaryDown{}, SecondaryUp{}};
  for (const auto& [text, number] : {std::pair{"middle", 2}, std::pair{"back", 3}, std::pair{"forward", 4}}) {
    if (button == text) {
      const auto n = static_cast<std::uint16_t>(number);
      return {OtherDown{n}, OtherUp{n}};
    }
  }
  args::die("unknown button " + button);
}

void Expander::typed(const Value& event) {
  At target = At::Offset{};
  if (const std::string* key = string(event, "key")) {
    target = At::Key{*key};
  } else if (auto x = number(event, "x"), y = number(event, "y"); x && y) {
    target = At::Point{f32(*x), f32(*y)};
  }
  const std::string* type_member = string(event, "type");
  const std::string type = type_member ? *type_member : "tap";
  const Button button = button_of(event);
  const bool targeted = target != At{At::Offset{}};
  auto move_first = [&] {
    if (targeted) add(target, Move{});
  };
  if (type == "tap" || type == "click") {
    add(target, Move{});
    add(target, button.down);
    add(At::Offset{}, button.up, t + number_or(event, "hold", kTapHold));
  } else if (type == "down") {
    add(target, Move{});
    add(target, button.down);
  } else if (type == "up") {
    add(target, button.up);
  } else if (type == "move") {
    add(target, Move{});
  } else if (type == "drag") {
    const double dur = std::max(number_or(event, "dur", kDragDuration), kMinDuration);
    const float dx = f32(number_or(event, "dx", 0));
    const float dy = f32(number_or(event, "dy", 0));
    add(target, Move{});
    add(target, button.down);
    const std::uint32_t n = steps_of(dur);
    for (std::uint32_t i = 1; i <= n; ++i) {
      const float s = smoothstep(static_cast<float>(i) / static_cast<float>(n));
      add(At::Offset{dx * s, dy * s}, Move{}, t + dur * i / n);
    }
    add(At::Offset{dx, dy}, button.up, t + dur + kDragRelease);
  } else if (type == "double-tap" || type == "double-click" || type == "triple-click") {
    const double hold = number_or(event, "hold", kClickHold);
    double gap = number_or(event, "gap", kClickGap);
    if (!(gap > hold)) gap = hold + 0.01;
    const int clicks = type == "triple-click" ? 3 : 2;
    for (int k = 0; k < clicks; ++k) {
      add(target, Move{}, t + k * gap);
      add(target, PrimaryDown{}, t + k * gap);
      add(At::Offset{}, PrimaryUp{}, t + k * gap + hold);
    }
  } else if (type == "secondary-down") {
    add(target, SecondaryDown{});
  } else if (type == "secondary-up") {
    add(target, SecondaryUp{});
  } else if (type == "secondary-click") {
    add(target, SecondaryDown{});
    add(target, SecondaryUp{}, t + number_or(event, "hold", kTapHold));
  } else if (type == "type") {
    const std::string* text = string(event, "text");
    const double every = number_or(event, "every", kTypingEvery);
    std::size_t i = 0;
    const std::string typed = text ? *text : std::string();
    for (std::size_t at = 0; at < typed.size(); ++i) {
      std::size_t len = 1;
      const auto lead = static_cast<unsigned char>(typed[at]);
      if (lead >= 0xF0) len = 4; else if (lead >= 0xE0) len = 3; else if (lead >= 0xC0) len = 2;
      len = std::min(len, typed.size() - at);
      add(At::Offset{}, Key{key_names::key_kind::Character{typed.substr(at, len)}, {}, false}, t + every * static_cast<double>(i));
      at += len;
    }
  } else if (type == "key" || type == "key-up") {
    keys(event, type == "key-up", target);
  } else if (type == "mark") {
    const std::string* name = string(event, "name");
    if (name == nullptr || name->empty()) args::die("a mark needs a \"name\"");
    add(target, Mark{*name});
  } else if (type == "wheel") {
    move_first();
    const auto precise = boolean(event, "precise");
    add(target, Wheel{f32(number_or(event, "dx", 0)), f32(number_or(event, "dy", 0)), key_names::modifiers(event),
                      script::gesture_phase(event), precise.value_or(true)});
  } else if (type == "magnify") {
    move_first();
    add(target, Magnify{f32(number_or(event, "delta", 0)), script::gesture_phase(event)});
  } else if (type == "rotate") {
    move_first();
    add(target, Rotate{f32(number_or(event, "degrees", 0)), script::gesture_phase(event)});
  } else if (type == "smart-magnify") {
    move_first();
    add(target, SmartMagnify{});
  } else if (type == "fling") {
    add(target, Fling{f32(number_or(event, "vx", 0)), f32(number_or(event, "v", 0))});
  } else if (type == "scroll") {
    const double dur = std::max(number_or(event, "dur", kScrollDuration), kMinDuration);
    const float dx = f32(number_or(event, "dx", 0));
    const float dy = f32(number_or(event, "dy", 0));
    add(target, Move{});
    const std::uint32_t n = steps_of(dur);
    float before_x = 0;
    float before_y = 0;
    for (std::uint32_t i = 1; i <= n; ++i) {
      const float f = static_cast<float>(i) / static_cast<float>(n);
      const float e = f * (2.0F - f);
      const float x = dx * e;
      const float y = dy * e;
      add(target, ScrollDelta{x - before_x, y - before_y}, t + dur * i / n);
      before_x = x;
      before_y = y;
    }
    if (is_true(event, "fling")) {
      add(target, Fling{f32(2 * dx / dur * 0.25), f32(2 * dy / dur * 0.25)}, t + dur + kFlingAfter);
    }
  } else if (type == "resize") {
    const double dur = std::max(number_or(event, "dur", kDragDuration), kMinDuration);
    const float dw = f32(number_or(event, "dw", 0));
    const float dh = f32(number_or(event, "dh", 0));
    const std::uint32_t n = steps_of(dur);
    for (std::uint32_t i = 0; i <= n; ++i) {
      const float s = smoothstep(static_cast<float>(i) / static_cast<float>(n));
      add(At::Offset{}, Resize{dw * s, dh * s}, t + dur * i / n);
    }
  } else if (type == "paste") {
    add(target, Paste{script::paste_content(event)});
  } else if (type == "pick") {
    if (!targeted) args::die("pick needs a \"key\" or an \"x\" and a \"y\"");
    const std::string* scope = string(event, "scope");
    add(target, Pick{scope != nullptr ? std::optional<std::string>(*scope) : std::nullopt, is_true(event, "transparent")});
  } else if (type == "menu-pick") {
    const std::string* id = string(event, "id");
    if (id == nullptr) args::die("menu-pick needs an \"id\"");
    add(target, PopupAnswer{*id});
  } else if (type == "menu-cancel") {
    add(target, PopupAnswer{});
  } else if (type == "file-dialog") {
    const std::string* path = string(event, "path");
    if (path == nullptr) args::die("file-dialog needs a \"path\" (file-dialog-cancel cancels)");
    add(target, FileDialogAnswer{*path});
  } else if (type == "file-dialog-cancel") {
    add(target, FileDialogAnswer{});
  } else {
    args::die("unknown event type " + type);
  }
}

void expand(const Value& event, std::vector<Ev>& out) {
  Expander e{out, number_or(event, "t", 0)};
  if (auto focus = boolean(event, "focus")) {
    e.add(At::Offset{}, Focus{*focus});
  } else if (const std::string* menu = string(event, "menu")) {
    e.add(At::Offset{}, Menu{*menu});
  } else if (is_true(event, "reopen")) {
    e.add(At::Offset{}, Reopen{});
  } else if (const std::string* physical = string(event, "physical")) {
    const auto parsed = chord(*physical);
    const Modifiers held = modifiers_of(parsed.modifiers());
    const Flags flags = flags_of(held);
    e.add(At::Offset{}, Physical{PhysicalInput::key(parsed.key(), true, flags, is_true(event, "repeat"))});
    e.add(At::Offset{}, Physical{PhysicalInput::key(parsed.key(), false, flags)});
    if (parsed.modifiers() != 0) e.add(At::Offset{}, Physical{PhysicalInput::modifiers(Flags{})});
  } else if (const std::string* shortcut = string(event, "shortcut")) {
    e.add(At::Offset{}, ev_kind::Shortcut{chord(*shortcut)});
  } else if (const Value* paste = member(event, "paste"); paste != nullptr && !paste->is_null()) {
    const Value content = paste->is_string() ? Value{{"text", *paste}} : *paste;
    e.add(At::Offset{}, Paste{script::paste_content(content)});
  } else if (const Value* drag = member(event, "drag_files")) {
    e.file_drag(*drag, "drag_files", false, event);
  } else if (const Value* drop = member(event, "drop_files")) {
    e.file_drag(*drop, "drop_files", true, event);
  } else if (const std::string* type = string(event, "type"); type != nullptr && *type == "shortcut") {
    const std::string* text = string(event, "chord");
    if (text == nullptr) args::die("a \"shortcut\" event needs a \"chord\", like \"cmd+space\"");
    e.add(At::Offset{}, ev_kind::Shortcut{chord(*text)});
  } else {
    e.typed(event);
  }
}

}  // namespace

std::optional<Value> read_script(const windows::RunOptions& options) {
  if (!options.script) return std::nullopt;
  const std::string path = options.script->string();
  auto text = base::file::read_file(*options.script);
  if (!text) args::die(path + ": " + text.error().code().message());
  auto parsed = base::json::parse(*text);
  if (!parsed) args::die(path + ": " + parsed.error().text());
  return std::move(*parsed);
}

std::vector<Ev> load_script(const Value& script) {
  if (script.is_object()) {
    const Value* events = member(script, "events");
    return script::parse_script(events ? *events : Value::array());
  }
  return script::parse_script(script);
}

}  // namespace kivra::tooling

namespace kivra::tooling::script {

std::vector<Ev> parse_script(const Value& events) {
  if (!events.is_array()) args::die("script must be an array of events or {\"events\": [...]}");
  std::vector<Ev> out;
  for (const auto& event : events) expand(event, out);
  std::stable_sort(out.begin(), out.end(), [](const Ev& a, const Ev& b) {
    return std::strong_order(a.t, b.t) < 0;
  });
  return out;
}

Phase gesture_phase(const Value& event) {
  const std::string* phase = string(event, "phase");
  if (phase == nullptr || *phase == "moved") return 1;
  if (*phase == "began") return 0;
  if (*phase == "ended") return 2;
  args::die("unknown gesture phase " + *phase + "; use began, moved or ended");
}

clipboard::content::ClipboardContent paste_content(const Value& event) {
  const std::string* text = string(event, "text");
  auto content = clipboard::content::ClipboardContent::from_text(text ? *text : std::string());
  if (const std::string* html = string(event, "html")) content = std::move(content).with_html(*html);
  if (const std::string* rtf = string(event, "rtf")) content = std::move(content).with_rtf(*rtf);
  if (const std::string* png = string(event, "png")) {
    auto bytes = base::file::read_file(*png);
    if (!bytes) args::die("paste png " + *png + ": " + bytes.error().code().message());
    auto image = clipboard::content::ClipboardImage::from_png(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!image) args::die("paste png " + *png + ": not a PNG, or over clipboard::MAX_IMAGE_BYTES");
    content.image = std::move(*image);
  }
  return content;
}

}  // namespace kivra::tooling::script
