// orvo_outputs_release: frees the buffers that orvo_outputs_get handed out (a no-work model's
// fixed ones are only counted back).
#include <cstdlib>

#include "api_common.h"

using namespace simrt;

SIMRT_EXPORT int orvo_outputs_release(orvo_handle_t context, std::uint32_t n_outputs,
                                      ORVOOutput* outputs) {
  return guarded([&] {
    CallLog log("orvo_outputs_release", context);
    log.set("n", n_outputs);
    LockedContext ctx = lock_context(context);
    if (!ctx) return log.finish(ORVO_ERR_CTX_INVALID);
    if (!outputs && n_outputs) return log.finish(ORVO_ERR_PARAM_INVALID);
    if (log.enabled()) {
      nlohmann::json bufs = nlohmann::json::array();
      for (std::uint32_t i = 0; i < n_outputs; ++i) {
        bufs.push_back(reinterpret_cast<std::uintptr_t>(outputs[i].buf));
      }
      log.set("bufs", std::move(bufs));
    }
    const std::optional<int> injected = ctx->injected("orvo_outputs_release");
    if (injected && *injected < 0) return log.injected(*injected);

    // A buffer this context did not hand out, or one already released, is reported; the known
    // ones are freed all the same.
    bool unknown = false;
    for (std::uint32_t i = 0; i < n_outputs; ++i) {
      const ORVOOutput& out = outputs[i];
      if (!out.buf || out.is_prealloc) continue;
      auto it = ctx->outstanding.find(out.buf);
      if (it != ctx->outstanding.end()) {
        std::free(it->first);
        ctx->outstanding.erase(it);
        continue;
      }
      // A no-work model's buffers stay with the context: only their count goes down.
      auto lent = ctx->fixed_lent.find(out.buf);
      if (lent != ctx->fixed_lent.end()) {
        if (--lent->second == 0) ctx->fixed_lent.erase(lent);
        continue;
      }
      unknown = true;
    }
    return finish_call(log, injected, unknown ? ORVO_ERR_PARAM_INVALID : ORVO_SUCC);
  });
}
