#pragma once
// A check over many independent items run on a few threads side by side, answering what a loop
// over them in order answers: the failure of the first item that fails. Items are handed out in
// order, and once an item has failed no later one is started.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <future>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace first_failure_in_order {

inline constexpr unsigned MAX_THREADS = 4;

// `check(index)` answers a failure or nothing and never throws (nothing is carried across the
// threads but its answers); it is called from several threads at once, each index once at most.
template <typename Failure, typename Check>
std::optional<Failure> first_failure(std::size_t count, const Check& check) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_failed{count};
  std::vector<std::optional<Failure>> failures(count);
  const auto work = [&] {
    for (std::size_t index = next++; index < count && index < first_failed.load(); index = next++) {
      std::optional<Failure> failure = check(index);
      if (!failure) continue;
      failures[index] = std::move(failure);
      std::size_t earliest = first_failed.load();
      while (index < earliest && !first_failed.compare_exchange_weak(earliest, index)) {
      }
    }
  };
  const std::size_t threads = std::min<std::size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, MAX_THREADS), count);
  std::vector<std::future<void>> helpers;
  for (std::size_t helper = 1; helper < threads; ++helper) {
    try {
      helpers.push_back(std::async(std::launch::async, work));
    } catch (const std::system_error&) {
      break;  // no thread to be had: the ones started and this one do the work
    }
  }
  work();
  for (std::future<void>& helper : helpers) helper.get();
  const std::size_t failed = first_failed.load();
  return failed < count ? std::move(failures[failed]) : std::nullopt;
}

}  // namespace first_failure_in_order
