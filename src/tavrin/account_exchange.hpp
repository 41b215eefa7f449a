#pragma once
// The account module's own exchange with the sign-in service: the HTTP client settings every
// sign-in request shares (certificates verified, the proxy for the address, statuses handed
// back as answers, bodies read up to 4 MiB).

#include <chrono>

#include "net/http.hpp"
#include "tavrin/account.hpp"

namespace tavrin::tavrin::account {

Result<Answer> exchange(net::Request request, std::chrono::milliseconds timeout);

}  // namespace tavrin::tavrin::account
