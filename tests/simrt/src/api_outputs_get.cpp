// orvo_outputs_get: hands out the outputs of the last run as float32 buffers.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "api_common.h"

namespace simrt {
namespace {

// The bytes of an output buffer: the float32 values (zeros when the run computed nothing), then,
// past the values, 0xFF up to `size`.
void fill(std::uint8_t* buffer, std::size_t size, const void* values, std::size_t value_bytes) {
  const std::size_t kept = std::min(size, value_bytes);
  if (values) {
    std::memcpy(buffer, values, kept);
  } else {
    std::memset(buffer, 0, kept);
  }
  if (size > kept) std::memset(buffer + kept, 0xFF, size - kept);
}

// A no-work model's buffer for an output: made and filled on first use, then the same one every
// time, so handing it out costs nothing.
std::uint8_t* fixed_buffer(Context& ctx, std::uint32_t index, std::size_t size,
                           std::size_t value_bytes) {
  std::unique_ptr<std::uint8_t[]>& buffer = ctx.fixed_outputs[{index, size, value_bytes}];
  if (!buffer) {
    buffer.reset(new std::uint8_t[size ? size : 1]);
    fill(buffer.get(), size, nullptr, value_bytes);
  }
  ++ctx.fixed_lent[buffer.get()];
  return buffer.get();
}

// Fills one output record; buffers the library allocates are recorded for their release.
int hand_out(Context& ctx, ORVOOutput& out) {
  const OutputSpec& spec = ctx.model.outputs[out.index];
  const std::size_t count = element_count(ctx.output_shape(out.index));
  const std::size_t value_bytes = count * sizeof(float);
  // Outputs of a run that computed nothing read as zeros.
  const bool computed = out.index < ctx.results.size();
  const void* values = computed ? ctx.results[out.index].data() : nullptr;

  if (out.is_prealloc) {
    fill(static_cast<std::uint8_t*>(out.buf), value_bytes, values, value_bytes);
    return ORVO_SUCC;
  }
  const std::size_t size = spec.reported_size.value_or(std::uint32_t(value_bytes));
  out.size = std::uint32_t(size);
  if (spec.null_buffer) {
    out.buf = nullptr;
    return ORVO_SUCC;
  }
  if (ctx.model.no_work) {
    out.buf = fixed_buffer(ctx, out.index, size, value_bytes);
    return ORVO_SUCC;
  }
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(size ? size : 1));
  if (!buffer) return ORVO_ERR_MALLOC_FAIL;
  fill(buffer, size, values, value_bytes);
  ctx.outstanding.emplace(buffer, size);
  out.buf = buffer;
  return ORVO_SUCC;
}

void log_outputs(CallLog& log, std::uint32_t n, const ORVOOutput* outputs) {
  if (!log.enabled()) return;
  nlohmann::json list = nlohmann::json::array();
  for (std::uint32_t i = 0; i < n; ++i) {
    const ORVOOutput& o = outputs[i];
    list.push_back({{"index", o.index},
                    {"want_float", o.want_float},
                    {"is_prealloc", o.is_prealloc},
                    {"buf", reinterpret_cast<std::uintptr_t>(o.buf)},
                    {"size", o.size}});
  }
  log.set("outputs", std::move(list));
}

}  // namespace
}  // namespace simrt

using namespace simrt;

SIMRT_EXPORT int orvo_outputs_get(orvo_handle_t context, std::uint32_t n_outputs,
                                  ORVOOutput* outputs, ORVOOutputExtend* extend) {
  return guarded([&] {
    CallLog log("orvo_outputs_get", context);
    log.set("n", n_outputs);
    LockedContext ctx = lock_context(context);
    if (!ctx) return log.finish(ORVO_ERR_CTX_INVALID);
    if (!outputs || n_outputs == 0) return log.finish(ORVO_ERR_PARAM_INVALID);
    const std::optional<int> injected = ctx->injected("orvo_outputs_get");
    if (injected && *injected < 0) return log.injected(*injected);
    if (!ctx->has_run) return log.finish(ORVO_ERR_FAIL);

    std::vector<bool> seen(ctx->model.outputs.size());
    for (std::uint32_t i = 0; i < n_outputs; ++i) {
      const ORVOOutput& out = outputs[i];
      if (out.index >= seen.size() || seen[out.index]) return log.finish(ORVO_ERR_PARAM_INVALID);
      seen[out.index] = true;
      // A caller's own buffer must hold the float32 values.
      const std::size_t value_bytes = element_count(ctx->output_shape(out.index)) * sizeof(float);
      if (out.is_prealloc && (!out.buf || out.size < value_bytes)) {
        log.set("error_output", i);
        return log.finish(ORVO_ERR_OUTPUT_INVALID);
      }
    }
    for (std::uint32_t i = 0; i < n_outputs; ++i) {
      const int ret = hand_out(*ctx, outputs[i]);
      if (ret < 0) {
        log.set("error_output", i);
        return log.finish(ret);
      }
    }
    if (extend && ctx->model.frame_id) extend->frame_id = ctx->frame_id;
    log_outputs(log, n_outputs, outputs);
    log.set("frame_id", ctx->frame_id);
    return finish_call(log, injected, ORVO_SUCC);
  });
}
