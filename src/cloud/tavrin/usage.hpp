#pragma once
// A per-thread tally of cloud usage: the speech-to-text request and the recognition upload add
// to it while a caller has one open on that thread, and nothing is counted otherwise.

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

namespace tavrin::tavrin::usage {

struct CloudUsage {
  std::uint64_t audio_ms = 0;
  std::uint64_t bytes_sent = 0;
  std::uint32_t requests = 0;
  std::uint32_t failures = 0;
  friend bool operator==(const CloudUsage&, const CloudUsage&) = default;
};

namespace detail {
inline thread_local std::optional<CloudUsage> open_tally;
}  // namespace detail

// Adds to the tally open on this thread; nothing when none is.
inline void add(const CloudUsage& sums) {
  auto& tally = detail::open_tally;
  if (!tally) return;
  tally->audio_ms += sums.audio_ms;
  tally->bytes_sent += sums.bytes_sent;
  tally->requests += sums.requests;
  tally->failures += sums.failures;
}

// Runs `work` with a fresh tally open on this thread and returns its result with the sums; the
// sums are also added to an outer tally, when one was open.
template <class F>
auto measure(F&& work) {
  struct Restore {
    std::optional<CloudUsage> outer;
    ~Restore() {
      CloudUsage sums = detail::open_tally.value_or(CloudUsage{});
      detail::open_tally = outer;
      add(sums);
    }
  };
  using R = std::invoke_result_t<F>;
  CloudUsage sums;
  Restore restore{std::exchange(detail::open_tally, CloudUsage{})};
  if constexpr (std::is_void_v<R>) {
    std::forward<F>(work)();
    sums = *detail::open_tally;
    return sums;
  } else {
    R result = std::forward<F>(work)();
    sums = *detail::open_tally;
    return std::pair<R, CloudUsage>(std::move(result), sums);
  }
}

}  // namespace tavrin::tavrin::usage
