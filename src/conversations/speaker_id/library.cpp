#include "speaker_id/library.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <system_error>

#include "app_paths/app_paths.hpp"
#include "app_settings/speaker_name.hpp"
#include "base/file.hpp"
#include "base/json_record.hpp"
#include "base/log.hpp"
#include "desktop/i18n.hpp"
#include "durable/durable.hpp"
#include "speaker_id/vault.hpp"

namespace tavrin::speaker_id::library {

const base::json::Record<Print>& json_record(base::json::For<Print>) {
  using base::json::field;
  static const auto record = base::json::record<Print>("Print", field("embedding", &Print::embedding).required(),
                                                       field("quality", &Print::quality).skip_if_none(),
                                                       field("speech_seconds", &Print::speech_seconds).skip_if_none());
  return record;
}

const base::json::Record<MeetingOrigin>& json_record(base::json::For<MeetingOrigin>) {
  using base::json::field;
  using M = MeetingOrigin;
  static const auto record = base::json::record<M>("Meeting", field("meeting", &M::meeting).required(),
                                                   field("track", &M::track).required(),
                                                   field("speaker", &M::speaker).required());
  return record;
}

const base::json::Record<FileOrigin>& json_record(base::json::For<FileOrigin>) {
  static const auto record =
      base::json::record<FileOrigin>("File", base::json::field("file", &FileOrigin::file).required());
  return record;
}

const base::json::Union<Origin>& json_union(base::json::For<Origin>) {
  static const auto origin = base::json::untagged<Origin>("Origin");
  return origin;
}

const base::json::Record<FacePrint>& json_record(base::json::For<FacePrint>) {
  using base::json::field;
  using F = FacePrint;
  static const auto record = base::json::record<F>(
      "FacePrint", field("model_version", &F::model_version).required(), field("embedding", &F::embedding).required(),
      field("observations", &F::observations), field("created_at_ms", &F::created_at_ms),
      field("source", &F::source).skip_if_none());
  return record;
}

const base::json::Record<Profile>& json_record(base::json::For<Profile>) {
  using base::json::field;
  using P = Profile;
  static const auto record = base::json::record<P>(
      "Profile", field("id", &P::id).required(), field("name", &P::name).required(),
      field("model_version", &P::model_version), field("embedding", &P::embedding),
      field("quality", &P::quality).skip_if_none(), field("speech_seconds", &P::speech_seconds).skip_if_none(),
      field("faceprints", &P::faceprints).skip_if_empty(), field("created_at_ms", &P::created_at_ms).required(),
      field("source", &P::source).skip_if_none());
  return record;
}

const base::json::Record<Stored>& json_record(base::json::For<Stored>) {
  using base::json::field;
  static const auto record = base::json::record<Stored>("Stored", field("version", &Stored::version).required(),
                                                        field("speakers", &Stored::speakers).required());
  return record;
}

namespace {

constexpr std::string_view kTarget = "tavrin::speaker_id::library";

std::string translated(std::string_view text) { return std::string(desktop::i18n::translate(text)); }

base::Report no_longer_saved() { return base::Report(translated("That speaker is no longer saved")); }

std::filesystem::path file_of(const std::filesystem::path& folder) { return folder / FILE_NAME; }

// Adding, renaming and deleting: one load-modify-save at a time in the process.
std::mutex& library_mutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

// The folder and its parents (0777 less the mask), then the folder itself private.
base::Result<void> make_folder(const std::filesystem::path& folder) {
  auto made = base::file::create_folders(folder, 0777);
  if (!made) return std::unexpected(base::Report(made.error()));
  app_paths::make_private(folder, 0700);
  return {};
}

bool has_voice(const NewSpeaker& request) { return request.voiceprint && !request.voiceprint->print.embedding.empty(); }
bool has_face(const NewSpeaker& request) { return request.face && !request.face->embedding.empty(); }

FacePrint face_print_of(const FaceCandidate& face, const Origin& origin) {
  return FacePrint{face.model_version, face.embedding, face.observations, face.created_at_ms,
                   face.source ? face.source : std::optional<Origin>(origin)};
}

void keep_face(std::vector<FacePrint>& prints, FacePrint print) {
  auto same = std::ranges::find_if(prints, [&](const FacePrint& kept) {
    return kept.model_version == print.model_version && kept.source == print.source;
  });
  if (same != prints.end()) {
    *same = std::move(print);
    return;
  }
  if (prints.size() >= MAX_FACE_PRINTS) (void)remove_face_print(prints, 0);
  prints.push_back(std::move(print));
}

base::Result<std::string> new_id() {
  std::array<unsigned char, 12> bytes{};
  if (::getentropy(bytes.data(), bytes.size()) != 0) {
    return std::unexpected(base::Report("no randomness for an id: " + std::error_code(errno, std::generic_category()).message()));
  }
  return durable::base16_lower(bytes);
}

// What a listing was made from: the file's modification time and size.
struct Stamp {
  std::int64_t mtime_ns = 0;
  std::int64_t size = 0;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

std::optional<Stamp> stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Stamp{static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
               static_cast<std::int64_t>(st.st_size)};
}

struct ListCache {
  std::mutex mutex;
  std::optional<std::filesystem::path> folder;
  std::optional<Stamp> stamp;
  std::vector<SavedSpeaker> rows;
};
ListCache& list_cache() {
  static ListCache* cache = new ListCache();
  return *cache;
}

}  // namespace

SavedSpeaker saved_speaker(const Profile& profile) {
  return SavedSpeaker{profile.id, profile.name, profile.speech_seconds, profile.created_at_ms, profile.has_voiceprint(),
                      !profile.faceprints.empty()};
}

base::Result<std::vector<Profile>> parse_stored(std::string_view json) {
  auto stored = base::json::read_text<Stored>(json);
  if (!stored) return std::unexpected(base::Report(stored.error().message()));
  return std::move(stored->speakers);
}

base::Result<std::vector<Profile>> load(const std::filesystem::path& folder) {
  const std::filesystem::path path = file_of(folder);
  // No file (or none that can be looked at): nothing saved, and the keyring is not asked.
  if (!stamp_of(path)) return std::vector<Profile>();
  const std::string unreadable = translated("The saved speakers can't be read");
  auto key = vault::existing_key(folder);
  if (!key) {
    // The window shows the user's sentence; the keyring's own words go to the log.
    BASE_WARN(kTarget, "could not read the saved speakers' key", {"error", key.error().alternate()});
    return std::unexpected(base::Report(key.error().message()).context(unreadable));
  }
  if (!*key) return std::unexpected(base::Report(vault::missing_key_message()).context(unreadable));
  auto opened = vault::open(path, ***key, LABEL);
  if (!opened) {
    // "could not open {path}: why": the why, without the path, is what the user is told.
    BASE_WARN(kTarget, "could not open the saved speakers", {"error", opened.error().alternate()});
    const base::Report& error = opened.error();
    return std::unexpected(base::Report(error.causes().empty() ? error.message() : error.causes().back()).context(unreadable));
  }
  if (!*opened) return std::vector<Profile>();
  auto profiles = parse_stored((*opened)->view());
  (*opened)->wipe();
  if (!profiles) return std::unexpected(std::move(profiles).error().context(unreadable));
  return std::move(*profiles);
}

base::Result<std::optional<std::filesystem::path>> start_new(const std::filesystem::path& folder, std::uint64_t now_ms) {
  std::lock_guard lock(library_mutex());
  const std::filesystem::path path = file_of(folder);
  if (!stamp_of(path)) return std::optional<std::filesystem::path>();
  const auto seconds = static_cast<std::time_t>(now_ms / 1000);
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) local = std::tm{};
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  const std::string stem = std::string("speakers-unreadable-") + day;
  for (int n = 1; n < 1000; ++n) {
    std::filesystem::path aside = folder / (stem + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".sealed");
    // Never over an older one: each kept file may be the one whose key comes back.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      BASE_INFO(kTarget, "kept the unreadable saved speakers aside", {"file", aside.filename().string()});
      return std::optional<std::filesystem::path>(std::move(aside));
    }
    if (errno != EEXIST) {
      const std::error_code error(errno, std::generic_category());
      return std::unexpected(base::Report(translated("The saved speakers could not be set aside")).caused_by(error.message()));
    }
  }
  return std::unexpected(base::Report(translated("The saved speakers could not be set aside")));
}

base::Result<void> save(const std::filesystem::path& folder, std::vector<Profile> profiles) {
  BASE_TRY(make_folder(folder));
  vault::KeyHandle key = BASE_TRY(vault::key_or_create(folder));
  const Stored stored{2, std::move(profiles)};
  auto written = base::json::write_value(stored);
  if (!written) return std::unexpected(base::Report(written.error().message()));
  const vault::SecretText json = vault::compact_text(*written);
  return vault::seal(file_of(folder), *key, LABEL, json.view());
}

base::Result<std::string> validate_name(std::string_view name) {
  auto checked = app_settings::speaker_name(name);
  if (checked) return std::move(*checked);
  const char* message = checked.error() == app_settings::SpeakerNameError::empty ? "The name is empty"
                                                                                  : "The name is too long";
  return std::unexpected(base::Report(translated(message)));
}

base::Result<void> check_room(const std::vector<Profile>& profiles, const NewSpeaker& request) {
  if (profiles.empty() || profiles.size() < MAX_SPEAKERS) return {};
  if (std::ranges::any_of(profiles, [&](const Profile& p) { return p.source == request.origin; })) return {};
  std::string message = translated("{} speakers are saved, which is the most Tavrin keeps. Delete one first.");
  if (auto at = message.find("{}"); at != std::string::npos) message.replace(at, 2, std::to_string(MAX_SPEAKERS));
  return std::unexpected(base::Report(std::move(message)));
}

base::Result<SavedSpeaker> add(const std::filesystem::path& folder, const NewSpeaker& request) {
  const std::string name = BASE_TRY(validate_name(request.name));
  const bool voice = has_voice(request);
  const bool face = has_face(request);
  if (!voice && !face) return std::unexpected(base::Report(translated("This speaker has no voiceprint")));
  std::lock_guard lock(library_mutex());
  std::vector<Profile> profiles = BASE_TRY(load(folder));
  BASE_TRY(check_room(profiles, request));
  auto match = std::ranges::find_if(profiles, [&](const Profile& p) { return p.source == request.origin; });
  std::size_t index = 0;
  if (match != profiles.end()) {
    Profile& profile = *match;
    profile.name = name;
    if (voice) {
      profile.model_version = request.voiceprint->model_version;
      profile.embedding = request.voiceprint->print.embedding;
      profile.quality = request.voiceprint->print.quality;
      profile.speech_seconds = request.voiceprint->print.speech_seconds;
    }
    if (face) keep_face(profile.faceprints, face_print_of(*request.face, request.origin));
    index = static_cast<std::size_t>(match - profiles.begin());
  } else {
    Profile profile;
    profile.id = BASE_TRY(new_id());
    profile.name = name;
    if (voice) {
      profile.model_version = request.voiceprint->model_version;
      profile.embedding = request.voiceprint->print.embedding;
      profile.quality = request.voiceprint->print.quality;
      profile.speech_seconds = request.voiceprint->print.speech_seconds;
    }
    if (face) profile.faceprints.push_back(face_print_of(*request.face, request.origin));
    profile.created_at_ms = request.created_at_ms;
    profile.source = request.origin;
    profiles.push_back(std::move(profile));
    index = profiles.size() - 1;
  }
  const SavedSpeaker row = saved_speaker(profiles[index]);
  BASE_TRY(save(folder, std::move(profiles)));
  return row;
}

base::Result<void> prepare_add(const std::filesystem::path& folder, const NewSpeaker& request) {
  const std::vector<Profile> profiles = BASE_TRY(load(folder));
  BASE_TRY(check_room(profiles, request));
  BASE_TRY(make_folder(folder));
  (void)BASE_TRY(vault::key_or_create(folder));
  return {};
}

base::Result<SavedSpeaker> rename(const std::filesystem::path& folder, std::string_view id, std::string_view name) {
  const std::string normalised = BASE_TRY(validate_name(name));
  std::lock_guard lock(library_mutex());
  std::vector<Profile> profiles = BASE_TRY(load(folder));
  auto found = std::ranges::find_if(profiles, [&](const Profile& p) { return p.id == id; });
  if (found == profiles.end()) return std::unexpected(no_longer_saved());
  found->name = normalised;
  const SavedSpeaker row = saved_speaker(*found);
  BASE_TRY(save(folder, std::move(profiles)));
  return row;
}

base::Result<void> remove(const std::filesystem::path& folder, std::string_view id) {
  std::lock_guard lock(library_mutex());
  std::vector<Profile> profiles = BASE_TRY(load(folder));
  const std::size_t before = profiles.size();
  retain_other_ids(profiles, id);
  if (profiles.size() == before) return std::unexpected(no_longer_saved());
  return save(folder, std::move(profiles));
}

base::Result<std::vector<SavedSpeaker>> list(const std::filesystem::path& folder) {
  const std::optional<Stamp> stamp = stamp_of(file_of(folder));
  ListCache& cache = list_cache();
  std::lock_guard lock(cache.mutex);
  if (cache.folder && *cache.folder == folder && cache.stamp == stamp) return cache.rows;
  std::vector<Profile> profiles = BASE_TRY(load(folder));
  std::vector<SavedSpeaker> rows;
  rows.reserve(profiles.size());
  for (const Profile& profile : profiles) rows.push_back(saved_speaker(profile));
  std::ranges::stable_sort(rows, std::ranges::greater{}, &SavedSpeaker::created_at_ms);
  cache.folder = folder;
  cache.stamp = stamp;
  cache.rows = rows;
  return rows;
}

base::Result<std::vector<SavedFaceSet>> face_sets(const std::filesystem::path& folder) {
  const std::vector<Profile> profiles = BASE_TRY(load(folder));
  return face_sets_of(profiles);
}

std::vector<SavedFaceSet> face_sets_of(std::span<const Profile> profiles) {
  std::vector<SavedFaceSet> out;
  for (const Profile& profile : profiles) {
    std::map<std::string, std::vector<std::vector<float>>> by_model;  // ascending bytes of the version
    for (const FacePrint& print : profile.faceprints) {
      if (!print.embedding.empty()) by_model[print.model_version].push_back(print.embedding);
    }
    for (auto& [model, embeddings] : by_model) {
      out.push_back(SavedFaceSet{profile.id, profile.name, model, std::move(embeddings)});
    }
  }
  return out;
}

FacePrint remove_face_print(std::vector<FacePrint>& prints, std::size_t index) {
  FacePrint taken = std::move(prints.at(index));
  prints.erase(prints.begin() + static_cast<std::ptrdiff_t>(index));
  return taken;
}

void retain_other_ids(std::vector<Profile>& profiles, std::string_view id) {
  std::erase_if(profiles, [&](const Profile& p) { return p.id == id; });
}

std::string caption(const SavedSpeaker& speaker, std::string_view day) {
  if (!speaker.speech_seconds || !(*speaker.speech_seconds >= 1.0f)) return std::string(day);
  std::string text = translated("{day} · from {seconds} s of speech");
  const auto seconds = static_cast<long long>(std::llround(static_cast<double>(*speaker.speech_seconds)));
  if (auto at = text.find("{day}"); at != std::string::npos) text.replace(at, 5, day);
  if (auto at = text.find("{seconds}"); at != std::string::npos) text.replace(at, 9, std::to_string(seconds));
  return text;
}

}  // namespace tavrin::speaker_id::library
