// A call that may never return (a sleeping drive, a dead DNS server), answered within a
// deadline: it runs on a detached thread that shares only its own copies and the channel, and
// a late answer is dropped with the channel.
#pragma once

#include <chrono>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/channel.h"

namespace kivo {

// `f` returns std::optional<T>. None when the deadline passes, the thread cannot be started,
// or `f` answers none or throws.
template <class T, class F>
std::optional<T> run_within(std::chrono::milliseconds deadline, F f) {
  using Answer = std::optional<T>;
  auto [tx, rx] = OneShot<Answer>::make();
  try {
    std::thread([f = std::move(f), tx = std::move(tx)]() mutable {
      Answer a;
      try {
        a = f();
      } catch (...) {
      }
      tx.send(std::move(a));
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  Answer got;
  if (rx.recv_for(deadline, &got) != OneShot<Answer>::Got::kValue) return std::nullopt;
  return got;
}

}  // namespace kivo
