#include <chrono>
#include <mutex>

#include "app_paths/app_paths.hpp"
#include "base/file.hpp"
#include "base/log.hpp"
#include "base/wall_clock.hpp"
#include "desktop/i18n.hpp"
#include "tavrin/account/account.hpp"
#include "tavrin/dictionary.hpp"

namespace tavrin::tavrin::dictionary {
namespace {

constexpr const char* kTarget = "tavrin::tavrin::dictionary";
constexpr std::string_view kDictionariesPath = "api/v1/recognition/dictionaries";
constexpr std::uint64_t kFreshForMs = 600'000;
constexpr std::uint64_t kAnswerLimit = 4 * 1024 * 1024;

// Syncs run one at a time; the state lock guards the kept state and its file and is never held
// during a request. Order: the sync lock, then the state lock.
std::mutex sync_mutex;
std::mutex state_mutex;
std::uint64_t generation = 0;
std::optional<Synced> in_memory;  // used only when the data folder is unknown

struct KeptState {
  std::optional<Synced> synced;
  std::uint64_t generation = 0;
};

KeptState read_state() {
  std::lock_guard lock(state_mutex);
  KeptState kept{std::nullopt, generation};
  const auto path = state_path();
  if (!path) {
    kept.synced = in_memory;
    return kept;
  }
  auto text = base::file::read_file(*path);
  if (!text) {
    if (text.error().kind() != base::file::ErrorKind::not_found) {
      BASE_WARN(kTarget, "could not read the vocabulary's sync state", {"error", text.error().code().message()});
    }
    return kept;
  }
  auto synced = read_synced(*text);
  if (!synced) {
    BASE_WARN(kTarget, "the vocabulary's sync state is unreadable; syncing again", {"error", synced.error().text()});
    return kept;
  }
  kept.synced = std::move(*synced);
  return kept;
}

// Stores the result unless the state was cleared since the sync read it.
void store_state(const Synced& synced, std::uint64_t read_generation) {
  std::lock_guard lock(state_mutex);
  if (generation != read_generation) return;
  const auto path = state_path();
  if (!path) {
    in_memory = synced;
    return;
  }
  if (auto written = account::write_file(*path, write_synced(synced)); !written) {
    BASE_WARN(kTarget, "could not save the vocabulary's sync state", {"error", written.error().alternate()});
  }
}

// One request of the sync; a status outside `taken` is its failure.
Result<client::Response> exchange(client::Client& client, client::Method method, std::string url,
                                  std::optional<base::json::Value> body,
                                  std::initializer_list<std::uint16_t> taken) {
  client::Request request;
  request.method = method;
  request.url = std::move(url);
  if (body) request.body = std::move(*body);
  request.answer_limit = kAnswerLimit;
  client::Attempts attempts;
  auto response = BASE_TRY(client::send(client, request, attempts));
  if (std::find(taken.begin(), taken.end(), response.status) == taken.end()) {
    return std::unexpected(Failure("Tavrin answered HTTP " + std::to_string(response.status) + " (" +
                                   error_code(response.body) + ")"));
  }
  return response;
}

Failure not_understood(const base::json::Error& error) {
  return Failure(base::Report(error.text())
                     .context(std::string(desktop::i18n::translate("Tavrin's answer was not understood"))));
}

// The service's side of a sync: the dictionary's id that holds the entries now, or none.
Result<std::optional<std::string>> sync_with_service(client::Client& client, const Entries& entries,
                                                     const std::optional<std::string>& saved_id) {
  using client::Method;
  if (entries.entries.empty()) {
    if (saved_id) BASE_TRY(exchange(client, Method::delete_, dictionary_url(client, *saved_id), {}, {200, 204, 404}));
    return std::optional<std::string>();
  }
  const base::json::Value update = dictionary_body(entries, false);
  if (saved_id) {
    auto answer = BASE_TRY(exchange(client, Method::patch, dictionary_url(client, *saved_id), update, {200, 404}));
    if (answer.status == 200) return saved_id;
  }
  auto listed_answer = BASE_TRY(
      exchange(client, Method::get, client.base_url() + "/" + std::string(kDictionariesPath), {}, {200}));
  auto listed = read_listed(listed_answer.body);
  if (!listed) return std::unexpected(not_understood(listed.error()));
  for (const Summary& summary : listed->dictionaries) {
    if (summary.name != kDictionaryName) continue;
    auto answer = BASE_TRY(exchange(client, Method::patch, dictionary_url(client, summary.id), update, {200, 404}));
    if (answer.status == 200) return std::optional<std::string>(summary.id);
  }
  auto created_answer = BASE_TRY(exchange(client, Method::post,
                                          client.base_url() + "/" + std::string(kDictionariesPath),
                                          dictionary_body(entries, true), {200, 201}));
  auto created = read_created(created_answer.body);
  if (!created) return std::unexpected(not_understood(created.error()));
  return std::optional<std::string>(std::move(created->dictionary.id));
}

}  // namespace

std::optional<std::filesystem::path> state_path() {
  auto dir = app_paths::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "tavrin-dictionary.json";
}

std::string dictionary_url(const client::Client& client, std::string_view id) {
  return client.base_url() + "/" + std::string(kDictionariesPath) + "/" + client::form_encode(id);
}

std::string sync(client::Client& client, std::span<const VocabularyTerm> vocabulary) {
  std::lock_guard sync_lock(sync_mutex);
  const Entries entries = build_entries(vocabulary);
  if (entries.terms_left_out > 0 || entries.spellings_left_out > 0) {
    BASE_WARN(kTarget, "left out of the vocabulary's dictionary what Tavrin's limits don't take",
              {"terms", entries.terms_left_out}, {"spellings", entries.spellings_left_out});
  }
  const std::string hash = fingerprint(entries.text);
  const std::uint64_t now = base::unix_time_ms();
  const KeptState kept = read_state();
  if (kept.synced && kept.synced->hash == hash) {
    const std::uint64_t age = now > kept.synced->synced_at_ms ? now - kept.synced->synced_at_ms : 0;
    if (entries.entries.empty() || age < kFreshForMs) return kept.synced->id.value_or("none");
  }

  auto result = sync_with_service(client, entries, kept.synced ? kept.synced->id : std::nullopt);
  if (!result) {
    BASE_WARN(kTarget, "could not sync the vocabulary with Tavrin; transcribing without it",
              {"error", result.error().text()});
    return "none";
  }
  BASE_INFO(kTarget, "synced the vocabulary with Tavrin", {"entries", entries.entries.size()},
            {"kept", result->has_value()});
  store_state(Synced{*result, hash, now}, kept.generation);
  return result->value_or("none");
}

void clear_sync_state() {
  std::lock_guard lock(state_mutex);
  ++generation;
  in_memory.reset();
  const auto path = state_path();
  if (!path) return;
  std::error_code error;
  std::filesystem::remove(*path, error);
  if (error) {
    BASE_WARN(kTarget, "could not delete the vocabulary's sync state", {"error", error.message()});
  }
}

DictionaryChoice choose(client::Client& client, const std::vector<VocabularyTerm>* vocabulary) {
  DictionaryChoice choice;
  choice.vocabulary = vocabulary;
  if (vocabulary != nullptr) choice.dictionary_id = sync(client, *vocabulary);
  return choice;
}

bool retry_after_refusal(DictionaryChoice& choice, client::Client& client, std::uint16_t status,
                         std::string_view body) {
  if (choice.dictionary_id == "none" || status < 400 || status > 499) return false;
  if (status == 401 || status == 402 || status == 413 || status == 415 || status == 429) return false;
  clear_sync_state();
  const std::string code = error_code(body);
  if (status == 404 && code == "dictionary_not_found" && choice.vocabulary != nullptr && !choice.retried) {
    BASE_INFO(kTarget, "Tavrin no longer has the vocabulary's dictionary; syncing it again");
    choice.dictionary_id = sync(client, *choice.vocabulary);
  } else {
    BASE_WARN(kTarget, "Tavrin refused the request with the vocabulary's dictionary; transcribing without it",
              {"status", status}, {"code", code});
    choice.dictionary_id = "none";
  }
  choice.retried = true;
  return true;
}

}  // namespace tavrin::tavrin::dictionary
