#include "speaker_id/sample.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "app_settings/apply.hpp"
#include "base/file.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "base/wall_clock.hpp"
#include "desktop/i18n.hpp"
#include "durable/durable.hpp"

namespace tavrin::speaker_id::sample {

namespace fs = std::filesystem;
namespace speech = ::tavrin::tavrin::speech;

namespace {

constexpr std::string_view kTarget = "tavrin::speaker_id::sample";

struct Format {
  std::string_view extension;
  std::string_view media_type;
};
constexpr std::array<Format, 33> kFormats{{
    {"mp3", "audio/mpeg"},       {"wav", "audio/wav"},        {"m4a", "audio/x-m4a"},       {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},  {"webm", "video/webm"},      {"ogg", "audio/ogg"},         {"flac", "audio/flac"},
    {"opus", "audio/opus"},      {"aac", "audio/aac"},        {"mka", "audio/x-matroska"},  {"mkv", "video/x-matroska"},
    {"amr", "audio/amr"},        {"3gp", "audio/3gpp"},       {"3g2", "audio/3gpp2"},       {"aiff", "audio/aiff"},
    {"aif", "audio/aiff"},       {"wma", "audio/x-ms-wma"},   {"asf", "video/x-ms-asf"},    {"wmv", "video/x-ms-wmv"},
    {"ac3", "audio/ac3"},        {"ts", "video/mp2t"},        {"mts", "video/mp2t"},        {"m2ts", "video/mp2t"},
    {"mpg", "video/mpeg"},       {"mpeg", "video/mpeg"},      {"m4v", "video/mp4"},         {"m4b", "audio/mp4"},
    {"avi", "video/x-msvideo"},  {"flv", "video/x-flv"},      {"au", "audio/basic"},        {"w64", "audio/x-w64"},
    {"caf", "audio/x-caf"},
}};

base::Report translated(std::string_view text) { return base::Report(std::string(desktop::i18n::translate(text))); }

std::string unreadable() { return std::string(desktop::i18n::translate("The recording can't be read")); }

// The voice the recording is about: the label with the most recognised words (the first label,
// in ascending order, of equal counts); without any labelled word, the print with the most
// seconds of speech.
std::optional<std::string> chosen_voice(const VoiceAnswer& answer) {
  std::optional<std::string> chosen;
  std::uint64_t most = 0;
  for (const auto& [label, words] : answer.words_per_speaker) {
    if (words == 0) continue;
    if (!chosen || words > most) {
      chosen = label;
      most = words;
    }
  }
  if (chosen) return chosen;
  float longest = -1;
  for (const auto& [label, print] : answer.prints) {
    const float seconds = print.speech_seconds.value_or(0.0F);
    if (seconds > longest) {
      chosen = label;
      longest = seconds;
    }
  }
  return chosen;
}

}  // namespace

std::optional<std::string_view> media_type(const fs::path& recording) {
  std::string extension = recording.extension().string();
  if (extension.size() < 2) return std::nullopt;
  extension = base::unicode::ascii_lower(std::string_view(extension).substr(1));
  const auto found = std::ranges::find(kFormats, extension, &Format::extension);
  if (found == kFormats.end()) return std::nullopt;
  return found->media_type;
}

base::Result<AddedSpeaker> add_from_recording(const fs::path& data, std::string_view name, const fs::path& recording,
                                              const ::tavrin::tavrin::recognition::ProgressHandle& handle, const VoiceUpload& upload) {
  if (!app_settings::published_values().speaker_recognition) {
    return std::unexpected(translated("Speaker recognition is off (Meetings › Settings)"));
  }
  const std::uint64_t now = base::unix_time_ms();
  const std::string valid = BASE_TRY(library::validate_name(name));
  const auto type = media_type(recording);
  if (!type) {
    return std::unexpected(
        translated("That file isn't a recording Tavrin can read. Choose an audio or video file, such as MP3, M4A or WAV."));
  }
  const std::string extension = base::unicode::ascii_lower(recording.extension().string().substr(1));

  auto opened = base::file::open(recording, O_RDONLY | O_CLOEXEC);
  if (!opened) return std::unexpected(base::Report(opened.error()).context(unreadable()));
  const base::Fd file = std::move(*opened);
  struct stat info{};
  if (::fstat(file.get(), &info) != 0) {
    return std::unexpected(base::Report(std::error_code(errno, std::generic_category())).context(unreadable()));
  }
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(base::Report(std::error_code(EISDIR, std::generic_category())).context(unreadable()));
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size == 0) return std::unexpected(translated("The recording is empty"));
  if (size > MOST_RECORDING_BYTES) {
    return std::unexpected(base::Report(desktop::i18n::translate_with(
        "The recording is too large: a voice sample can be {} MB at most. A minute or two of one person speaking is enough.", "500")));
  }
  // The recording is known by its bytes, so the same file under another name updates its speaker.
  auto digest = durable::sha256_file(recording, handle.cancel.get());
  if (!digest) return std::unexpected(base::Report(digest.error()).context(unreadable()));

  library::NewSpeaker request;
  request.origin = library::FileOrigin{std::move(*digest)};
  request.name = valid;
  request.created_at_ms = now;
  BASE_TRY(library::prepare_add(data, request));
  if (::lseek(file.get(), 0, SEEK_SET) != 0) {
    return std::unexpected(base::Report(std::error_code(errno, std::generic_category())).context(unreadable()));
  }

  auto answer = BASE_TRY(upload(file.get(), speech::FileKind{extension, std::string(*type), size}, handle));
  const auto chosen = chosen_voice(answer);
  const auto print = chosen ? answer.prints.find(*chosen) : answer.prints.end();
  if (print == answer.prints.end()) {
    return std::unexpected(translated(
        "Tavrin found too little clean speech in the recording for a voiceprint. Try a longer one: 30 to 120 seconds of one person "
        "speaking works best."));
  }
  std::set<std::string> labelled;
  for (const auto& [label, words] : answer.words_per_speaker) {
    if (words > 0) labelled.insert(label);
  }
  const std::size_t voices = std::max(answer.prints.size(), labelled.size());
  request.voiceprint = library::Voiceprint{answer.model_version, print->second};

  AddedSpeaker added{BASE_TRY(library::add(data, request)), voices};
  BASE_INFO(kTarget, "speaker added from a recording", {"bytes", std::to_string(size)}, {"format", std::string(*type)},
            {"voices", std::to_string(voices)},
            {"speech_seconds", added.speaker.speech_seconds ? std::to_string(*added.speaker.speech_seconds) : std::string("none")});
  return added;
}

}  // namespace tavrin::speaker_id::sample
