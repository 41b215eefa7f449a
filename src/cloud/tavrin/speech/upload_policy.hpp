#pragma once
// How a whole recording's upload to the service retries when it cannot get through.

#include "tavrin/client.hpp"

namespace tavrin::tavrin::speech {

// Six sends, two seconds after the first failure and two more after each later one, at most 65 s.
// In a build with the developer channel, TAVRIN_TEST_RETRY_PAUSE_MS (whole milliseconds, 1 to
// 2000) replaces the two seconds, so that a test whose service goes away sees every send fail in
// moments; the number of sends stays. Compiled with the channel's definition alone.
client::RetryPolicy upload_policy();

}  // namespace tavrin::tavrin::speech
