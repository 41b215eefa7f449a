#include "tavrin/account.hpp"

namespace tavrin::tavrin::account {

Result<Saved> browser_sign_in(const CancelFlag&, const CancelFlag&) {
  return std::unexpected(Failure("the browser sign-in is not built yet"));
}

Result<UserInfo> fetch_profile(std::string_view) { return std::unexpected(Failure("not built yet")); }

}  // namespace tavrin::tavrin::account
