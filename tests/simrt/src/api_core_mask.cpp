// orvo_set_core_mask: the NPU cores that run a context.
#include "api_common.h"

using namespace simrt;

SIMRT_EXPORT int orvo_set_core_mask(std::uint64_t context, std::uint32_t core_mask) {
  return guarded([&] {
    CallLog log("orvo_set_core_mask", context);
    log.set("core_mask", core_mask);
    LockedContext ctx = lock_context(context);
    if (!ctx) return log.finish(ORVO_ERR_CTX_INVALID);
    const std::optional<int> injected = ctx->injected("orvo_set_core_mask");
    if (injected && *injected < 0) return log.injected(*injected);
    const std::uint32_t cores = ctx->model.npu_cores;
    // Bits for cores the model has: 3 cores give (1 << 3) - 1 = 0b111, so a mask of 0b1000 is
    // refused; 32 or more cores take the full word, since shifting 1u by 32 is undefined.
    const std::uint32_t known = cores >= 32 ? 0xFFFFFFFFu : (1u << cores) - 1;
    if (core_mask & ~known) return log.finish(ORVO_ERR_PARAM_INVALID);
    ctx->core_mask = core_mask;
    return finish_call(log, injected, ORVO_SUCC);
  });
}
