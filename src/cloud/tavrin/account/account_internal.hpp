#pragma once
// What the account module's files share: the exchange with the sign-in service under the
// HTTP client settings every sign-in request uses (certificates verified, the proxy for the
// address, statuses handed back as answers, bodies read up to 4 MiB), and reading its files.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "net/http.hpp"
#include "tavrin/account/account.hpp"

namespace tavrin::tavrin::account {

// The log target of the module's files.
inline constexpr std::string_view kTarget = "tavrin::tavrin::account";

// `english` in the user's language.
std::string translated(std::string_view english);

Result<Answer> exchange(net::Request request, std::chrono::milliseconds timeout);

// The whole file; the error of opening or reading it.
std::expected<std::string, std::error_code> read_text_file(const std::filesystem::path& path);

// Lets the next save that finds no secret store warn again.
void reset_secret_store_warning();

}  // namespace tavrin::tavrin::account
