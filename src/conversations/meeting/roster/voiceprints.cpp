#include "meeting/roster/voiceprints.hpp"

#include <sys/stat.h>

#include <cmath>
#include <system_error>

#include "base/json_record.hpp"
#include "speaker_id/vault.hpp"

namespace tavrin::meeting::roster {

namespace {

constexpr std::array<std::string_view, 3> kThresholdCases = {"at", "unusable", "unstated"};

base::json::Result<Threshold> unit_case(const base::json::Node& at, std::string_view word) {
  if (word == "unusable") return Threshold::unusable();
  if (word == "unstated") return Threshold::unstated();
  if (word == "at") {
    return std::unexpected(base::json::Error("invalid type: unit variant, expected newtype variant", at.report_position()));
  }
  return std::unexpected(base::json::unknown_variant(at, word, kThresholdCases));
}

std::optional<float> finite_float(const base::json::Value* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const auto narrowed = static_cast<float>(value->get<double>());
  if (!std::isfinite(narrowed)) return std::nullopt;
  return narrowed;
}

bool file_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

base::json::Result<Threshold> json_read(base::json::For<Threshold>, const base::json::Node& node) {
  if (node.is_string()) return unit_case(node, node.string());
  if (node.is_object()) {
    auto members = node.members();
    if (members.size() != 1) return std::unexpected(node.invalid_value("map with a single key"));
    const base::json::Member& only = members[0];
    if (only.key == "at") {
      auto value = base::json::read<double>(only.value);
      if (!value) return std::unexpected(std::move(value).error().within(base::json::Segment::of_key("at")));
      return Threshold::at(*value);
    }
    if (only.key != "unusable" && only.key != "unstated") {
      return std::unexpected(base::json::unknown_variant(node, only.key, kThresholdCases));
    }
    if (!only.value.is_null()) return std::unexpected(only.value.invalid_type("unit"));
    return unit_case(node, only.key);
  }
  return std::unexpected(node.invalid_type("enum VoiceThreshold"));
}

base::json::Result<base::json::Value> json_write(base::json::For<Threshold>, const Threshold& threshold) {
  if (threshold.is_unusable()) return base::json::Value("unusable");
  if (threshold.is_unstated()) return base::json::Value("unstated");
  base::json::Value out = base::json::Value::object();
  out["at"] = threshold.value();
  return out;
}

const base::json::Record<Voiceprints>& json_record(base::json::For<Voiceprints>) {
  using base::json::field;
  using V = Voiceprints;
  static const auto record = base::json::record<V>(
      "Voiceprints", field("model_version", &V::model_version).required(), field("dimension", &V::dimension).required(),
      field("threshold", &V::threshold).required(), field("speakers", &V::speakers).required());
  return record;
}

const base::json::Record<Kept>& json_record(base::json::For<Kept>) {
  using base::json::field;
  static const auto record = base::json::record<Kept>("Kept", field("system", &Kept::system).skip_if_none(),
                                                      field("microphone", &Kept::microphone).skip_if_none());
  return record;
}

std::optional<Print> parse_print(std::uint64_t dimension, std::string_view, const base::json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  auto embedding = value.find("embedding");
  if (embedding == value.end() || !embedding->is_array()) return std::nullopt;
  Print print;
  print.embedding.reserve(embedding->size());
  for (const base::json::Value& item : *embedding) {
    auto number = finite_float(&item);
    if (!number) return std::nullopt;
    print.embedding.push_back(*number);
  }
  if (print.embedding.empty() || print.embedding.size() != dimension) return std::nullopt;
  auto member = [&](const char* key) -> const base::json::Value* {
    auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
  };
  print.quality = finite_float(member("quality"));
  print.speech_seconds = finite_float(member("speech_seconds"));
  return print;
}

std::optional<Voiceprints> parse_voiceprints(const base::json::Value& reply) {
  if (!reply.is_object()) return std::nullopt;
  Voiceprints prints;
  auto model = reply.find("model_version");
  if (model == reply.end() || !model->is_string()) return std::nullopt;
  prints.model_version = model->get<std::string>();
  auto dimension = reply.find("dimension");
  if (dimension == reply.end()) return std::nullopt;
  if (dimension->is_number_unsigned()) {
    prints.dimension = dimension->get<std::uint64_t>();
  } else if (dimension->is_number_integer() && dimension->get<std::int64_t>() >= 0) {
    prints.dimension = static_cast<std::uint64_t>(dimension->get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  auto threshold = reply.find("recommended_threshold");
  if (threshold == reply.end()) {
    prints.threshold = Threshold::unstated();
  } else if (threshold->is_number() && std::isfinite(threshold->get<double>())) {
    prints.threshold = Threshold::at(threshold->get<double>());
  } else {
    prints.threshold = Threshold::unusable();
  }
  auto speakers = reply.find("speakers");
  if (speakers == reply.end() || !speakers->is_object()) return std::nullopt;
  for (auto it = speakers->begin(); it != speakers->end(); ++it) {
    if (auto print = parse_print(prints.dimension, it.key(), it.value())) {
      prints.speakers.insert_or_assign(it.key(), std::move(*print));
    }
  }
  if (prints.speakers.empty()) return std::nullopt;
  return prints;
}

base::Result<Kept> parse_kept(std::string_view json) {
  auto kept = base::json::read_text<Kept>(json);
  if (!kept) return std::unexpected(base::Report(kept.error().message()));
  return std::move(*kept);
}

base::Result<std::string> write_kept(const Kept& kept) {
  auto value = base::json::write_value(kept);
  if (!value) return std::unexpected(base::Report(value.error().message()));
  return base::json::to_text(*value, base::json::Style::compact);
}

std::string voiceprints_label(std::string_view meeting_id) { return "meeting:" + std::string(meeting_id); }

base::Result<Kept> read_kept_voiceprints(const std::filesystem::path& meeting_folder, std::string_view meeting_id,
                                         const std::filesystem::path& data_folder) {
  const std::filesystem::path path = meeting_folder / VOICEPRINTS_FILE;
  if (!file_exists(path)) return Kept{};
  auto key = BASE_TRY(speaker_id::vault::existing_key(data_folder));
  if (!key) return std::unexpected(base::Report(speaker_id::vault::missing_key_message()));
  auto opened = BASE_TRY(speaker_id::vault::open(path, *key.value(), voiceprints_label(meeting_id)));
  if (!opened) return Kept{};
  auto kept = parse_kept(opened->view());
  opened->wipe();
  return kept;
}

base::Result<void> write_kept_voiceprints(const std::filesystem::path& meeting_folder, std::string_view meeting_id,
                                          const std::filesystem::path& data_folder, const Kept& kept) {
  const std::filesystem::path path = meeting_folder / VOICEPRINTS_FILE;
  if (kept.empty()) {
    std::error_code ec;
    if (!std::filesystem::remove(path, ec) && ec) {
      return std::unexpected(base::Report("could not remove " + path.string()).caused_by(ec.message()));
    }
    return {};
  }
  auto key = BASE_TRY(speaker_id::vault::key_or_create(data_folder));
  auto value = base::json::write_value(kept);
  if (!value) return std::unexpected(base::Report(value.error().message()));
  const speaker_id::vault::SecretText json = speaker_id::vault::compact_text(*value);
  return speaker_id::vault::seal(path, *key, voiceprints_label(meeting_id), json.view());
}

}  // namespace tavrin::meeting::roster
