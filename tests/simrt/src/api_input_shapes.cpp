// orvo_set_input_shapes: the actual shapes of a model with dynamic input shapes.
#include <algorithm>
#include <vector>

#include "api_common.h"

namespace simrt {
namespace {

// True only when the shape equals, dimension for dimension, one of the shapes the model lists for
// that input; an input with no listed shapes accepts none.
bool shape_allowed(const InputSpec& spec, const Shape& shape) {
  return std::find(spec.dynamic_shapes.begin(), spec.dynamic_shapes.end(), shape) !=
         spec.dynamic_shapes.end();
}

void log_shapes(CallLog& log, std::uint32_t n, const ORVORtTensorAttr* attrs) {
  if (!log.enabled()) return;
  nlohmann::json list = nlohmann::json::array();
  for (std::uint32_t i = 0; i < n; ++i) {
    const ORVORtTensorAttr& a = attrs[i];
    // The log is written before n_dims is checked against the model, so the count is clamped to
    // keep the read inside the fixed dims array.
    const std::uint32_t shown = std::min<std::uint32_t>(a.n_dims, ORVO_MAX_DIMS);
    list.push_back({{"index", a.index},
                    {"n_dims", a.n_dims},
                    {"dims", std::vector<std::uint32_t>(a.dims, a.dims + shown)},
                    {"fmt", a.fmt}});
  }
  log.set("shapes", std::move(list));
}

}  // namespace
}  // namespace simrt

using namespace simrt;

SIMRT_EXPORT int orvo_set_input_shapes(std::uint64_t context, std::uint32_t n_inputs,
                                       ORVORtTensorAttr* attrs) {
  return guarded([&] {
    CallLog log("orvo_set_input_shapes", context);
    log.set("n", n_inputs);
    // The context is checked before attrs, so a dead handle reports ORVO_ERR_CTX_INVALID even when
    // attrs is null.
    LockedContext ctx = lock_context(context);
    if (!ctx) return log.finish(ORVO_ERR_CTX_INVALID);
    if (!attrs) return log.finish(ORVO_ERR_PARAM_INVALID);
    log_shapes(log, n_inputs, attrs);
    const std::optional<int> injected = ctx->injected("orvo_set_input_shapes");
    if (injected && *injected < 0) return log.injected(*injected);
    // Records are matched to inputs by position, not by their index field, so exactly one record
    // per model input is needed.
    if (n_inputs != ctx->model.inputs.size()) return log.finish(ORVO_ERR_PARAM_INVALID);

    // Every shape is checked into this vector first; the context changes only once all pass, so a
    // bad record leaves every input's shape as it was.
    std::vector<Shape> shapes;
    for (std::uint32_t i = 0; i < n_inputs; ++i) {
      const ORVORtTensorAttr& a = attrs[i];
      const InputSpec& spec = ctx->model.inputs[i];
      if (a.n_dims != spec.dims.size()) return log.finish(ORVO_ERR_PARAM_INVALID);
      Shape shape(a.dims, a.dims + a.n_dims);
      if (!shape_allowed(spec, shape)) {
        log.set("error_input", i);
        return log.finish(ORVO_ERR_PARAM_INVALID);
      }
      shapes.push_back(std::move(shape));
    }
    for (std::uint32_t i = 0; i < n_inputs; ++i) {
      // Bytes set for another shape no longer fit the input.
      if (ctx->input_shapes[i] != shapes[i]) ctx->inputs[i] = InputSlot{};
      ctx->input_shapes[i] = std::move(shapes[i]);
    }
    return finish_call(log, injected, ORVO_SUCC);
  });
}
