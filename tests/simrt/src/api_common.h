// What every exported function of the simulated runtime shares.
#pragma once

#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "call_log.h"
#include "context.h"
#include "orvo_rt_abi.h"

#define SIMRT_EXPORT extern "C" __attribute__((visibility("default")))

namespace simrt {

// Runs a call body; no exception crosses the C interface.
template <typename Body>
int guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return ORVO_ERR_MALLOC_FAIL;
  } catch (...) {
    return ORVO_ERR_FAIL;
  }
}

// A live context, locked for the length of a call.
struct LockedContext {
  std::shared_ptr<Context> context;  // declared first: outlives the lock
  std::unique_lock<std::mutex> lock;

  explicit operator bool() const { return context != nullptr; }
  Context* operator->() const { return context.get(); }
  Context& operator*() const { return *context; }
};

inline LockedContext lock_context(orvo_handle_t handle) {
  std::shared_ptr<Context> context = find_context(handle);
  if (!context) return {};
  std::unique_lock<std::mutex> lock(context->mutex);
  if (!context->alive) return {};
  return {std::move(context), std::move(lock)};
}

// The result of a call that did its work: its own failure, else the injected code, else `ret`.
inline int finish_call(CallLog& log, const std::optional<int>& injected, int ret) {
  if (ret < 0 || !injected) return log.finish(ret);
  return log.injected(*injected);
}

}  // namespace simrt
