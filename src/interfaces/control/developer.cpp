#include "control/developer.hpp"

#include <algorithm>
#include <array>

#include "base/json.hpp"

namespace tavrin::control::developer {

namespace {

namespace json = base::json;

constexpr std::array<std::string_view, 4> kHudStates{"reset", "recording", "transcribing", "processing"};
constexpr std::array<std::string_view, 5> kPanes{"settings", "history", "hud-lab", "meetings", "activity"};
constexpr std::array<std::string_view, 5> kPaneVariants{"Settings", "History", "HudLab", "Meetings", "Activity"};
constexpr std::array<std::string_view, 7> kCommands{"status",   "hud",           "show-pane",     "meeting",
                                                    "elements", "window-request", "record-shortcut"};
constexpr std::array<std::string_view, 7> kCommandFields{"", "state", "pane", "meeting", "", "request", "slot"};
constexpr std::size_t kElements = 4;

// The commands that carry no field.
bool bare(std::size_t which) { return which == 0 || which == kElements; }
constexpr std::array<std::string_view, 3> kMeetingStages{"idle", "recording", "transcribing"};

// HUD update kinds, as a dictation sends them.
constexpr std::uint8_t kHudReset = 0;
constexpr std::uint8_t kHudRecordingStarted = 3;
constexpr std::uint8_t kHudLevel = 4;
constexpr std::uint8_t kHudProgress = 5;
constexpr std::uint8_t kHudTranscribing = 6;
constexpr std::uint8_t kHudProcessing = 7;

template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

// A name, or the one-key object form whose value is null or an empty object.
template <std::size_t N>
std::optional<std::size_t> read_name(const std::array<std::string_view, N>& names, const json::Node& node) {
  if (node.is_string()) return index_of(names, node.string());
  if (node.is_object() && node.members().size() == 1) {
    const json::Node& value = node.members()[0].value;
    if (value.is_null() || (value.is_object() && value.members().empty())) return index_of(names, node.members()[0].key);
  }
  return std::nullopt;
}

// The only member named `key`; none when it is absent or given twice.
const json::Node* only_member(const json::Node& object, std::string_view key) {
  const json::Node* found = nullptr;
  for (const auto& member : object.members()) {
    if (member.key != key) continue;
    if (found) return nullptr;
    found = &member.value;
  }
  return found;
}

Error invalid(std::string reason, std::source_location where = std::source_location::current()) {
  return Error(ErrorKind::invalid, std::move(reason), where);
}

std::expected<std::uint64_t, Error> read_count(const json::Node& node, std::string_view name) {
  if (!node.is_number() || node.number_kind() != json::Node::Number::unsigned_)
    return std::unexpected(invalid("`" + std::string(name) + "` must be a whole number of milliseconds"));
  return node.as_unsigned();
}

std::expected<command::Meeting, Error> read_meeting(const json::Node& node) {
  if (!node.is_object()) return std::unexpected(invalid("`meeting` must be an object"));
  command::Meeting meeting;
  const json::Node* stage = only_member(node, "stage");
  const auto which = stage != nullptr && stage->is_string() ? index_of(kMeetingStages, stage->string()) : std::nullopt;
  if (!which) return std::unexpected(invalid("expected `stage`: idle, recording or transcribing"));
  meeting.stage = static_cast<MeetingStage>(*which);
  if (const json::Node* title = only_member(node, "title")) {
    if (!title->is_string()) return std::unexpected(invalid("`title` must be a string"));
    meeting.title = title->string();
  }
  if (const json::Node* elapsed = only_member(node, "elapsed_ms")) meeting.elapsed_ms = BASE_TRY(read_count(*elapsed, "elapsed_ms"));
  if (const json::Node* chapters = only_member(node, "chapters")) {
    if (!chapters->is_array()) return std::unexpected(invalid("`chapters` must be an array"));
    std::vector<command::MeetingChapter> read;
    for (const auto& chapter : chapters->items()) {
      const json::Node* title = chapter.is_object() ? only_member(chapter, "title") : nullptr;
      const json::Node* start = chapter.is_object() ? only_member(chapter, "start_ms") : nullptr;
      if (title == nullptr || !title->is_string() || start == nullptr)
        return std::unexpected(invalid("a chapter is {\"title\": text, \"start_ms\": milliseconds}"));
      read.push_back({std::string(title->string()), BASE_TRY(read_count(*start, "start_ms"))});
    }
    meeting.chapters = std::move(read);
  }
  return meeting;
}

// {"kind": byte, "sub_kind": byte, "value": byte, "text": text}; all but "kind" may be left out.
std::expected<command::WindowRequest, Error> read_window_request(const json::Node& node) {
  if (!node.is_object()) return std::unexpected(invalid("`request` must be an object"));
  command::WindowRequest request;
  const auto byte = [&](std::string_view name, std::uint8_t& out, bool required) -> std::expected<void, Error> {
    const json::Node* value = only_member(node, name);
    if (value == nullptr) {
      if (required) return std::unexpected(invalid("expected `" + std::string(name) + "`"));
      return {};
    }
    if (!value->is_number() || value->number_kind() != json::Node::Number::unsigned_ || value->as_unsigned() > 255)
      return std::unexpected(invalid("`" + std::string(name) + "` must be a byte"));
    out = static_cast<std::uint8_t>(value->as_unsigned());
    return {};
  };
  BASE_TRY(byte("kind", request.kind, true));
  BASE_TRY(byte("sub_kind", request.sub_kind, false));
  BASE_TRY(byte("value", request.value, false));
  if (const json::Node* text = only_member(node, "text")) {
    if (!text->is_string()) return std::unexpected(invalid("`text` must be a string"));
    request.text = text->string();
  }
  return request;
}

// A language code as the language watch names one: a letter, then up to 15 letters, digits or
// hyphens ("de", "zh-Hant"). It ends up in the HUD's text, so nothing else gets through.
bool language_code(std::string_view code) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (code.empty() || code.size() > 16 || !letter(code.front())) return false;
  return std::ranges::all_of(code, [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '-'; });
}

std::expected<std::string, Error> read_language(const json::Node& node) {
  if (!node.is_string() || !language_code(node.string()))
    return std::unexpected(invalid("`language` must be a language code"));
  return std::string(node.string());
}

// {"pointer_inputs": count, "resting": boolean}; either may be left out.
std::expected<command::Settle, Error> read_settle(const json::Node& node) {
  if (!node.is_object()) return std::unexpected(invalid("`settle` must be an object"));
  command::Settle settle;
  for (const auto& member : node.members()) {
    if (only_member(node, member.key) == nullptr) return std::unexpected(invalid("`" + std::string(member.key) + "` given twice"));
  }
  if (const json::Node* count = only_member(node, "pointer_inputs")) {
    if (!count->is_number() || count->number_kind() != json::Node::Number::unsigned_)
      return std::unexpected(invalid("`pointer_inputs` must be a whole number"));
    settle.pointer_inputs = count->as_unsigned();
  }
  if (const json::Node* resting = only_member(node, "resting")) {
    if (!resting->is_boolean()) return std::unexpected(invalid("`resting` must be true or false"));
    settle.resting = resting->boolean();
  }
  return settle;
}

std::expected<std::vector<std::string>, Error> read_keys(const json::Node& node) {
  if (!node.is_array()) return std::unexpected(invalid("`keys` must be an array of keys"));
  std::vector<std::string> keys;
  for (const auto& key : node.items()) {
    if (!key.is_string()) return std::unexpected(invalid("`keys` must be an array of keys"));
    keys.emplace_back(key.string());
  }
  return keys;
}

// The listing's own members: "settle" and "keys", each at most once.
std::expected<DeveloperCommand, Error> read_elements(const json::Node& object) {
  command::Elements elements;
  const auto given = [&](std::string_view key) {
    return std::ranges::any_of(object.members(), [&](const auto& m) { return m.key == key; });
  };
  if (given("settle")) {
    const json::Node* settle = only_member(object, "settle");
    if (settle == nullptr) return std::unexpected(invalid("`settle` given twice"));
    elements.settle = BASE_TRY(read_settle(*settle));
  }
  if (given("keys")) {
    const json::Node* keys = only_member(object, "keys");
    if (keys == nullptr) return std::unexpected(invalid("`keys` given twice"));
    elements.keys = BASE_TRY(read_keys(*keys));
  }
  return elements;
}

std::expected<DeveloperCommand, Error> command_from(std::size_t which, const json::Node* field,
                                                     const json::Node* language = nullptr) {
  if (which == 0) return command::Status{};
  if (which == kElements) return command::Elements{};
  // A language alone warns over whatever the HUD shows.
  if (which == 1 && field == nullptr && language != nullptr) {
    return command::Hud{std::nullopt, BASE_TRY(read_language(*language))};
  }
  if (field == nullptr) {
    return std::unexpected(invalid("missing field `" + std::string(kCommandFields[which]) + "`"));
  }
  if (which == 3) return BASE_TRY(read_meeting(*field));
  if (which == 5) return BASE_TRY(read_window_request(*field));
  if (which == 6) {
    if (!field->is_number() || field->number_kind() != json::Node::Number::unsigned_ || field->as_unsigned() > 6)
      return std::unexpected(invalid("`slot` must be a shortcut slot, 0 to 6"));
    return command::RecordShortcut{static_cast<std::uint8_t>(field->as_unsigned())};
  }
  if (which == 1) {
    auto state = read_name(kHudStates, *field);
    if (!state) {
      const std::string word = field->is_string() ? std::string(field->string()) : "?";
      return std::unexpected(invalid("unknown variant `" + word +
                                     "`, expected one of `reset`, `recording`, `transcribing`, `processing`"));
    }
    command::Hud hud{static_cast<HudState>(*state)};
    if (language != nullptr) hud.language = BASE_TRY(read_language(*language));
    return hud;
  }
  auto pane = read_name(kPanes, *field);
  if (!pane) return std::unexpected(invalid("unknown pane"));
  return command::ShowPane{static_cast<DeveloperPane>(*pane)};
}

}  // namespace

std::string_view hud_state_name(HudState state) { return kHudStates[static_cast<std::size_t>(state)]; }
std::string_view pane_name(DeveloperPane pane) { return kPanes[static_cast<std::size_t>(pane)]; }
std::string_view pane_variant_name(DeveloperPane pane) { return kPaneVariants[static_cast<std::size_t>(pane)]; }

std::expected<DeveloperCommand, Error> read_command(std::string_view body) {
  auto tree = json::parse_tree(body);
  if (!tree) return std::unexpected(invalid(tree.error().text()));
  if (tree->is_object()) {
    const json::Node* name = only_member(*tree, "command");
    if (name == nullptr || !name->is_string()) return std::unexpected(invalid("expected one command name"));
    auto which = index_of(kCommands, name->string());
    if (!which) return std::unexpected(invalid("unknown developer command"));
    if (*which == kElements) return read_elements(*tree);
    const json::Node* field = bare(*which) ? nullptr : only_member(*tree, kCommandFields[*which]);
    const json::Node* language = nullptr;
    if (*which == 1 && std::ranges::any_of(tree->members(), [](const auto& m) { return m.key == "language"; })) {
      language = only_member(*tree, "language");
      if (language == nullptr) return std::unexpected(invalid("`language` given twice"));
    }
    return command_from(*which, field, language);
  }
  if (tree->is_array()) {
    const auto items = tree->items();
    if (items.empty() || !items[0].is_string()) {
      return std::unexpected(invalid("expected a command name first"));
    }
    auto which = index_of(kCommands, items[0].string());
    if (!which) return std::unexpected(invalid("unknown developer command"));
    const std::size_t wanted = bare(*which) ? 1 : 2;
    if (items.size() != wanted) return std::unexpected(invalid("wrong number of elements"));
    return command_from(*which, wanted == 2 ? &items[1] : nullptr);
  }
  return std::unexpected(invalid("expected an object or an array"));
}

std::string to_json(const DeveloperResponse& response) {
  json::Value out = json::Value::object();
  std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, response::Ok>) {
          out["status"] = "ok";
        } else if constexpr (std::is_same_v<R, response::State>) {
          out["status"] = "state";
          out["window_open"] = r.window_open;
          out["pane"] = r.pane ? json::Value(std::string(pane_name(*r.pane))) : json::Value(nullptr);
        } else if constexpr (std::is_same_v<R, response::Elements>) {
          out["status"] = "elements";
          json::Value list = json::Value::array();
          for (const auto& e : r.elements) {
            json::Value item = json::Value::object();
            item["key_path"] = e.key_path;
            item["key"] = e.key;
            item["role"] = e.role;
            item["text"] = e.text;
            json::Value rect = json::Value::array();
            for (const float v : {e.x, e.y, e.width, e.height}) rect.push_back(json::Value(static_cast<double>(v)));
            item["rect"] = std::move(rect);
            list.push_back(std::move(item));
          }
          out["elements"] = std::move(list);
          out["pointer_inputs"] = r.pointer_inputs;
          out["input_pending"] = r.input_pending;
          out["moving"] = r.moving;
        } else {
          out["status"] = "error";
          out["code"] = r.code;
          out["message"] = r.message;
        }
      },
      response);
  return json::to_text(out, json::Style::compact);
}

DeveloperResponse carry_out(const DeveloperCommand& command, const DeveloperHost& host) {
  if (std::holds_alternative<command::Status>(command)) {
    return response::State{host.window_open && host.window_open(), std::nullopt};
  }
  if (const auto* hud = std::get_if<command::Hud>(&command)) {
    auto send = [&](std::uint8_t kind, std::span<const float> values = {}) {
      if (host.send_hud) host.send_hud(kind, values);
    };
    if (!hud->state) {
      if (hud->language && host.send_hud_language) host.send_hud_language(*hud->language);
      return response::Ok{};
    }
    send(kHudReset);
    // One linear amplitude for the level; the jobs' id 0.
    constexpr float kLevels[] = {0.08F};
    constexpr float kNoProgress[] = {0.0F};
    switch (*hud->state) {
      case HudState::reset: break;
      case HudState::recording:
        send(kHudRecordingStarted);
        send(kHudLevel, kLevels);
        break;
      case HudState::transcribing:
        send(kHudProgress, kNoProgress);
        send(kHudTranscribing);
        break;
      case HudState::processing:
        send(kHudProgress, kNoProgress);
        send(kHudProcessing);
        break;
    }
    if (hud->language && host.send_hud_language) host.send_hud_language(*hud->language);
    return response::Ok{};
  }
  if (const auto* meeting = std::get_if<command::Meeting>(&command)) {
    if (!host.meeting) return response::Error{"meeting-unavailable", "this Tavrin has no stand-in meeting recorder"};
    host.meeting(*meeting);
    return response::Ok{};
  }
  if (std::holds_alternative<command::Elements>(command)) {
    return response::Error{"elements-unavailable", "this Tavrin does not list its window's elements"};
  }
  if (const auto* record = std::get_if<command::RecordShortcut>(&command)) {
    if (!host.record_shortcut) return response::Error{"window-request-unavailable", "this Tavrin has no main window host"};
    host.record_shortcut(record->slot);
    return response::Ok{};
  }
  if (const auto* request = std::get_if<command::WindowRequest>(&command)) {
    if (!host.window_request) return response::Error{"window-request-unavailable", "this Tavrin has no main window host"};
    host.window_request(*request);
    return response::Ok{};
  }
  const DeveloperPane pane = std::get<command::ShowPane>(command).pane;
  if (pane == DeveloperPane::hud_lab || pane == DeveloperPane::activity) {
    return response::Error{"pane-unavailable",
                           "the Kivra window has no " + std::string(pane_variant_name(pane)) + " pane"};
  }
  if (host.show_pane) host.show_pane(pane);
  return response::Ok{};
}

}  // namespace tavrin::control::developer
