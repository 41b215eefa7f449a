#include "tavrin/account/account.hpp"

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/log.hpp"
#include "base/wall_clock.hpp"
#include "desktop/i18n.hpp"
#include "net/proxy.hpp"
#include "net/request_error.hpp"
#include "tavrin/account/account_internal.hpp"
#include "tavrin/dictionary.hpp"

namespace tavrin::tavrin::account {

namespace {

struct AccountState {
  std::optional<Saved> signed_in;
  CancelFlag signing_in;
  std::optional<std::string> last_error;
};

// The account lock guards the state; the refresh lock, taken first, keeps refreshes one at a
// time so that requests whose token expired together cause one refresh.
std::mutex account_mutex;
std::optional<AccountState> account_state;
std::mutex refresh_mutex;

// The state, loaded on first use; the caller holds the account lock.
AccountState& locked_state() {
  if (!account_state) account_state = AccountState{load_saved(), nullptr, std::nullopt};
  return *account_state;
}

bool same_sign_in(const Saved& a, const Saved& b) {
  return a.client_id == b.client_id && a.access_token == b.access_token;
}

void forget_saved_files() {
  if (const auto path = account_path()) {
    std::error_code error;
    std::filesystem::remove(*path, error);
    if (error) BASE_WARN(kTarget, "could not delete the saved Tavrin account", {"error", error.message()});
  }
  forget_tokens();
  dictionary::clear_sync_state();
  BASE_INFO(kTarget, "signed out of Tavrin");
}

// Signs out only while `expected` is still the signed-in account: a refresh that ends after the
// user signed out, or signed in as someone else, must not end the newer sign-in.
void sign_out_if(const Saved& expected) {
  {
    const std::scoped_lock lock(account_mutex);
    auto& state = locked_state();
    if (!state.signed_in || !same_sign_in(*state.signed_in, expected)) return;
    state.signed_in.reset();
    state.last_error.reset();
  }
  forget_saved_files();
}

}  // namespace

std::string translated(std::string_view english) { return std::string(desktop::i18n::translate(english)); }

Failure not_signed_in() {
  const std::string place = translated("General settings") + " › " + translated("Tavrin account");
  return {desktop::i18n::translate_named("Sign in to your Tavrin account to transcribe ({place})", {{"place", place}}),
          Failure::Kind::not_signed_in};
}

Failure expired_error() {
  return {desktop::i18n::translate_with("Your Tavrin sign-in expired. {}", not_signed_in().report.message()),
          Failure::Kind::sign_in_expired};
}

Result<void> sign_in(const CancelFlag& cancel) {
  const auto canceled = [&] { return cancel && cancel->load(std::memory_order_acquire); };
  while (true) {
    CancelFlag own;
    {
      const std::scoped_lock lock(account_mutex);
      auto& state = locked_state();
      if (state.signed_in) return {};
      if (!state.signing_in) {
        own = std::make_shared<std::atomic<bool>>(false);
        state.signing_in = own;
        state.last_error.reset();
      }
    }
    if (!own) {
      // Another call's sign-in runs: wait for it, then start one of our own if it failed.
      if (canceled()) return std::unexpected(Failure(translated("sign-in canceled")));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }

    auto result = browser_sign_in(cancel, own);
    if (!result) {
      // A failed sign-in may have come from a stale registration; the next one registers anew.
      if (const auto path = client_path()) {
        std::error_code ignored;
        std::filesystem::remove(*path, ignored);
      }
    }
    const std::scoped_lock lock(account_mutex);
    auto& state = locked_state();
    if (state.signing_in == own) state.signing_in.reset();
    if (result) {
      BASE_INFO(kTarget, "signed in to Tavrin");
      dictionary::clear_sync_state();
      state.signed_in = std::move(*result);
      state.last_error.reset();
      return {};
    }
    if (canceled() || own->load(std::memory_order_acquire)) {
      BASE_INFO(kTarget, "Tavrin sign-in canceled");
      return std::unexpected(std::move(result).error());
    }
    const std::string text = result.error().text();
    BASE_WARN(kTarget, "Tavrin sign-in failed", {"error", text});
    state.last_error = text;
    return std::unexpected(std::move(result).error());
  }
}

void cancel_sign_in() {
  const std::scoped_lock lock(account_mutex);
  auto& state = locked_state();
  if (auto flag = std::exchange(state.signing_in, nullptr)) flag->store(true, std::memory_order_release);
}

SignInState state() {
  const std::scoped_lock lock(account_mutex);
  const auto& state = locked_state();
  if (state.signing_in) return SigningIn{};
  if (state.signed_in) return SignedIn{state.signed_in->email, state.signed_in->name};
  if (state.last_error) return Failed{*state.last_error};
  return SignedOut{};
}

bool is_signed_in() {
  const std::scoped_lock lock(account_mutex);
  return locked_state().signed_in.has_value();
}

void sign_out() {
  {
    const std::scoped_lock lock(account_mutex);
    auto& state = locked_state();
    state.signed_in.reset();
    state.last_error.reset();
  }
  forget_saved_files();
}

void reload_for_tests() {
  const std::scoped_lock lock(account_mutex);
  account_state.reset();
  reset_secret_store_warning();
}

Result<std::string> access_token() {
  Saved copy;
  {
    const std::scoped_lock lock(account_mutex);
    const auto& state = locked_state();
    if (!state.signed_in) return std::unexpected(not_signed_in());
    copy = *state.signed_in;
  }
  if (copy.expires_at_ms != 0 && base::unix_time_ms() + 60'000 >= copy.expires_at_ms) return refresh(copy);
  return copy.access_token;
}

Result<std::string> token_rejected(std::string_view rejected) {
  Saved copy;
  {
    const std::scoped_lock lock(account_mutex);
    const auto& state = locked_state();
    if (!state.signed_in) return std::unexpected(not_signed_in());
    copy = *state.signed_in;
  }
  // Another request renewed the token meanwhile.
  if (copy.access_token != rejected) return copy.access_token;
  if (copy.refresh_token) return refresh(copy);
  sign_out_if(copy);
  return std::unexpected(expired_error());
}

Result<std::string> refresh(const Saved& account) {
  const std::scoped_lock refreshing(refresh_mutex);
  {
    const std::scoped_lock lock(account_mutex);
    const auto& state = locked_state();
    if (!state.signed_in) return std::unexpected(not_signed_in());
    if (state.signed_in->access_token != account.access_token) return state.signed_in->access_token;
  }
  if (!account.refresh_token) {
    sign_out_if(account);
    return std::unexpected(expired_error());
  }
  auto outcome = token_request({{"grant_type", "refresh_token"},
                                {"refresh_token", *account.refresh_token},
                                {"client_id", account.client_id}});
  if (auto* failed = std::get_if<TokenFailed>(&outcome)) return std::unexpected(std::move(failed->error));
  if (auto* rejected = std::get_if<Rejected>(&outcome)) {
    BASE_WARN(kTarget, "Tavrin refused the refresh token; signing out", {"reason", rejected->reason});
    sign_out_if(account);
    return std::unexpected(expired_error());
  }
  auto& tokens = std::get<Tokens>(outcome);
  Saved renewed = account;
  renewed.access_token = std::move(tokens.access_token);
  if (tokens.refresh_token) renewed.refresh_token = std::move(tokens.refresh_token);
  renewed.expires_at_ms = expires_at_ms(tokens.expires_in);

  // The user may have signed out, or in as someone else, while the token request ran: only the
  // account that was refreshed may be written back. Saving under the lock keeps a sign-out from
  // slipping in between the check and the write.
  const std::scoped_lock lock(account_mutex);
  auto& state = locked_state();
  if (!state.signed_in || !same_sign_in(*state.signed_in, account)) return std::unexpected(not_signed_in());
  if (auto saved = save(renewed); !saved) {
    BASE_WARN(kTarget, "could not save the refreshed Tavrin sign-in", {"error", saved.error().alternate()});
  }
  state.signed_in = renewed;
  return renewed.access_token;
}

TokenOutcome token_request(const FormPairs& pairs) {
  auto answer = post(client::join_url("api/auth/mcp/token"), "application/x-www-form-urlencoded",
                     client::form_body(pairs));
  if (!answer) return TokenFailed{std::move(answer).error()};
  if (answer->status >= 200 && answer->status <= 299) {
    auto tokens = read_tokens(answer->text);
    if (!tokens) {
      return TokenFailed{Failure(desktop::i18n::translate_with("Tavrin's token response was not understood: {}",
                                                               tokens.error().text()))};
    }
    return std::move(*tokens);
  }
  if (answer->status >= 400 && answer->status <= 499) return Rejected{client::error_detail(answer->text)};
  return TokenFailed{Failure(
      desktop::i18n::translate_with("Tavrin's sign-in service answered HTTP {}", std::to_string(answer->status)))};
}

Result<Answer> post(const std::string& url, std::string_view content_type, std::string body) {
  return exchange({"POST",
                   url,
                   {{"Accept", "application/json"}, {"content-type", std::string(content_type)}},
                   std::move(body)},
                  std::chrono::seconds(30));
}

Result<Answer> exchange(net::Request request, std::chrono::milliseconds timeout) {
  net::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(15);
  options.head_timeout = timeout;
  options.body_timeout = timeout;
  options.statuses_as_answers = true;
  options.proxy = net::proxy::client_proxy(request.url);
  net::Client agent(std::move(options));
  request.headers.insert(request.headers.begin(), {"User-Agent", client::user_agent()});

  constexpr std::size_t kLimit = 4 * 1024 * 1024;
  Answer answer;
  bool answered = false;
  const net::BodySink sink{[&](const net::ResponseHead& head) -> std::expected<void, net::HttpError> {
                             answered = true;
                             answer.status = head.status;
                             return {};
                           },
                           [&](std::span<const char> chunk) -> std::expected<void, net::HttpError> {
                             if (answer.text.size() + chunk.size() > kLimit) {
                               return std::unexpected(net::HttpError{net::HttpError::Kind::other, 0,
                                                                     "the answer is larger than 4 MiB"});
                             }
                             answer.text.append(chunk.data(), chunk.size());
                             return {};
                           }};
  if (auto done = agent.stream(request, sink); !done) {
    if (!answered) return std::unexpected(Failure(net::describe_request_error(request.url, done.error())));
    return std::unexpected(Failure(
        desktop::i18n::translate_with("couldn't read Tavrin's answer: {}", net::request_error_reason(done.error()))));
  }
  return answer;
}

}  // namespace tavrin::tavrin::account
