// orvo_run: one inference on the inputs last set.
#include <chrono>
#include <thread>

#include <time.h>

#include "api_common.h"
#include "compute.h"

namespace {

std::int64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

using namespace simrt;

// Callers of the older interface pass an ORVORunExtend, which is the frame_id alone: the other
// fields are read only for a model of the newer generation.
SIMRT_EXPORT int orvo_run(orvo_handle_t context, ORVORtRunExtend* extend) {
  return guarded([&] {
    CallLog log("orvo_run", context);
    LockedContext ctx = lock_context(context);
    if (!ctx) return log.finish(ORVO_ERR_CTX_INVALID);
    const ModelDescription& model = ctx->model;
    if (log.enabled() && extend && model.newer) {
      log.set("extend", nlohmann::json{{"non_block", extend->non_block},
                                       {"timeout_ms", extend->timeout_ms},
                                       {"fence_fd", extend->fence_fd}});
    } else {
      log.set("extend", nullptr);
    }
    const std::optional<int> injected = ctx->injected("orvo_run");
    if (injected && *injected < 0) return log.injected(*injected);

    const std::int64_t start = monotonic_ns();
    int ret = ORVO_SUCC;
    if (!model.no_work) ret = compute_outputs(*ctx, ctx->results);
    if (ret < 0) return log.finish(ret);
    // Only this context's lock is held while the run takes its time.
    if (model.run_sleep_ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(model.run_sleep_ms));
    }
    const std::int64_t end = monotonic_ns();

    ctx->has_run = true;
    ctx->run_duration_us = (end - start) / 1000;
    ++ctx->frame_id;
    if (extend && model.frame_id) extend->frame_id = ctx->frame_id;
    log.set("frame_id", ctx->frame_id);
    log.set("duration_us", ctx->run_duration_us);
    log.set("start_ns", start);
    log.set("end_ns", end);
    return finish_call(log, injected, ret);
  });
}
