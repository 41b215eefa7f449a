#pragma once
// The desktop's secret store (the Secret Service, through libsecret): one secret per name, kept
// in the default collection. Every call fails with a text when no secret store answers on the
// session bus, and gives up when the store has not answered within the answer wait: a locked
// keyring answers only once its unlock prompt is answered, which may be never.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process_state.hpp"

namespace platform::secret_store {

// Long enough for a keyring that answers at all, short enough that loading and saving settings
// behind a locked one goes on without it.
inline constexpr std::chrono::milliseconds DEFAULT_ANSWER_WAIT{3000};
// How long each call waits for the store's answer is `set_answer_wait`'s (in
// platform/process_state.hpp; tests shorten it).

// Stores `secret` under `name` (replacing what was there) with a label the user sees in the
// keyring's manager.
std::expected<void, std::string> store(std::string_view name, std::string_view label, std::string_view secret);
// The secret under `name`; none when there is none.
std::expected<std::optional<std::string>, std::string> lookup(std::string_view name);
// Removes the secret under `name`; a missing one is no failure.
std::expected<void, std::string> clear(std::string_view name);

}  // namespace platform::secret_store
