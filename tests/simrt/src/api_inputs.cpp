// orvo_inputs_set: validates each input against the model and copies its bytes (a no-work model,
// which never reads them, keeps none).
#include <cstring>
#include <vector>

#include "api_common.h"
#include "element_types.h"

namespace simrt {
namespace {

// An exact match always passes; otherwise only NCHW or NHWC data is taken, and never for an
// NC1HWC2 model, so NHWC data sent to an NCHW model passes.
bool layout_accepted(int sent, int model) {
  if (sent == model) return true;
  const bool plain = sent == ORVO_TENSOR_NCHW || sent == ORVO_TENSOR_NHWC;
  return plain && model != ORVO_TENSOR_NC1HWC2;
}

// seen holds one flag per model input and catches a second record for the same index within one
// call.
int check_input(const Context& ctx, const ORVOInput& in, std::vector<bool>& seen) {
  if (in.index >= ctx.model.inputs.size() || seen[in.index]) return ORVO_ERR_INPUT_INVALID;
  seen[in.index] = true;
  const InputSpec& spec = ctx.model.inputs[in.index];
  const std::size_t width = element_width(in.type);
  if (!width) return ORVO_ERR_INPUT_INVALID;
  if (in.fmt < ORVO_TENSOR_NCHW || in.fmt > ORVO_TENSOR_UNDEFINED) return ORVO_ERR_INPUT_INVALID;
  if (!layout_accepted(in.fmt, spec.layout)) return ORVO_ERR_INPUT_INVALID;
  // A pass-through buffer is already in the model's own type.
  if (in.pass_through && in.type != spec.type) return ORVO_ERR_INPUT_INVALID;
  // The size must match the input's current shape, which orvo_set_input_shapes may have changed:
  // shape {1,3,224,224} with a 4-byte type needs 602112 bytes.
  if (in.size != element_count(ctx.input_shapes[in.index]) * width) return ORVO_ERR_INPUT_INVALID;
  // A null buffer passes only with size zero, which the size check allows only for an input with
  // no elements.
  if (!in.buf && in.size) return ORVO_ERR_INPUT_INVALID;
  return ORVO_SUCC;
}

// Logged before validation, so a rejected call still shows what was sent; each buffer is hashed,
// and small ones also appear in hex.
void log_inputs(CallLog& log, std::uint32_t n, const ORVOInput* inputs) {
  if (!log.enabled()) return;
  nlohmann::json list = nlohmann::json::array();
  for (std::uint32_t i = 0; i < n; ++i) {
    const ORVOInput& in = inputs[i];
    nlohmann::json entry{{"index", in.index}, {"size", in.size}, {"pass_through", in.pass_through},
                         {"type", in.type},   {"fmt", in.fmt},   {"null", in.buf == nullptr}};
    if (in.buf) {
      const auto* bytes = static_cast<const std::uint8_t*>(in.buf);
      entry["fnv1a64"] = fnv1a64(bytes, in.size);
      if (in.size <= kLoggedInputBytes) entry["hex"] = hex_bytes(bytes, in.size);
    }
    list.push_back(std::move(entry));
  }
  log.set("inputs", std::move(list));
}

}  // namespace
}  // namespace simrt

using namespace simrt;

SIMRT_EXPORT int orvo_inputs_set(orvo_handle_t context, std::uint32_t n_inputs, ORVOInput* inputs) {
  return guarded([&] {
    CallLog log("orvo_inputs_set", context);
    log.set("n", n_inputs);
    LockedContext ctx = lock_context(context);
    if (!ctx) return log.finish(ORVO_ERR_CTX_INVALID);
    if (!inputs || n_inputs == 0) return log.finish(ORVO_ERR_PARAM_INVALID);
    log_inputs(log, n_inputs, inputs);
    const std::optional<int> injected = ctx->injected("orvo_inputs_set");
    // A negative injected code fails the call before any check; any other injected code replaces
    // the success result at the end.
    if (injected && *injected < 0) return log.injected(*injected);

    // All or nothing: every record is checked before any is taken.
    std::vector<bool> seen(ctx->model.inputs.size());
    for (std::uint32_t i = 0; i < n_inputs; ++i) {
      const int ret = check_input(*ctx, inputs[i], seen);
      if (ret < 0) {
        log.set("error_input", i);
        return log.finish(ret);
      }
    }
    // A no-work model still records the type and the set flag, so the input counts as given
    // without its bytes.
    const bool keep_bytes = !ctx->model.no_work;
    for (std::uint32_t i = 0; i < n_inputs; ++i) {
      const ORVOInput& in = inputs[i];
      InputSlot& slot = ctx->inputs[in.index];
      if (keep_bytes) {
        const auto* bytes = static_cast<const std::uint8_t*>(in.buf);
        // The bytes are copied, so the caller may reuse its buffer once the call returns.
        slot.bytes.assign(bytes, bytes + in.size);
      }
      slot.type = in.type;
      slot.set = true;
    }
    return finish_call(log, injected, ORVO_SUCC);
  });
}
