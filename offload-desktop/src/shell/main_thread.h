// Work posted to the GTK main thread from another thread, with a bounded wait for its result.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>

namespace kivo::shell {

// Runs `work` on the main thread (queued behind what is already posted) and waits up to `wait`
// for its result; none when it did not run by then (the event loop has ended, or is stuck).
template <class T>
std::optional<T> on_main_thread(std::function<T()> work, std::chrono::milliseconds wait) {
  struct Task {
    std::function<T()> work;
    std::promise<T> done;
  };
  auto* task = new Task{std::move(work), {}};
  std::future<T> result = task->done.get_future();
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Task*>(data);
        t->done.set_value(t->work());
        delete t;
        return G_SOURCE_REMOVE;
      },
      task);
  if (result.wait_for(wait) != std::future_status::ready) return std::nullopt;
  return result.get();
}

}  // namespace kivo::shell
