// orvo_query: counts, tensor attributes, performance, versions and dynamic ranges.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "api_common.h"
#include "element_types.h"

namespace simrt {
namespace {

// Zero-fills the field and copies at most one byte less than it holds, so a longer name is cut and
// the field always ends in zero.
void copy_name(char (&field)[ORVO_MAX_NAME_LEN], const std::string& name) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, name.data(), std::min(name.size(), sizeof field - 1));
}

// Fills an attribute record of `size` bytes: the older 360-byte part always, the extended fields
// only when the caller's record has room for them.
int fill_attr(void* info, std::uint32_t size, const Shape& dims, const std::string& name,
              int layout, int type, std::uint32_t byte_size) {
  if (size < sizeof(ORVOTensorAttr)) return ORVO_ERR_PARAM_INVALID;
  ORVORtTensorAttr attr{};
  // The index is read from the caller's record before the record is overwritten, and written back
  // unchanged.
  attr.index = static_cast<const ORVOTensorAttr*>(info)->index;
  attr.n_dims = std::uint32_t(dims.size());
  std::copy(dims.begin(), dims.end(), attr.dims);
  copy_name(attr.name, name);
  attr.n_elems = std::uint32_t(element_count(dims));
  attr.size = byte_size;
  attr.fmt = layout;
  attr.type = type;
  attr.scale = 1.0f;
  // Strides are set only for 4-D shapes: NCHW {1,3,224,320} gives h_stride 224 and w_stride 320;
  // any other layout reads dims[1] and dims[2] instead.
  if (dims.size() == 4) {
    const bool nchw = layout == ORVO_TENSOR_NCHW;
    attr.h_stride = nchw ? dims[2] : dims[1];
    attr.w_stride = nchw ? dims[3] : dims[2];
  }
  attr.stride_with_stride = byte_size;
  std::memcpy(info, &attr, size >= sizeof attr ? sizeof attr : sizeof(ORVOTensorAttr));
  return ORVO_SUCC;
}

int query_attr(CallLog& log, Context& ctx, bool output, void* info, std::uint32_t size) {
  if (size < sizeof(ORVOTensorAttr)) return ORVO_ERR_PARAM_INVALID;
  const std::uint32_t index = static_cast<const ORVOTensorAttr*>(info)->index;
  log.set("index", index);
  // Outputs use the current output shape and a byte size computed from it, e.g. 1000 elements of a
  // 4-byte type give 4000 bytes; inputs report the model's declared dims and size, not a shape set
  // by orvo_set_input_shapes.
  if (output) {
    if (index >= ctx.model.outputs.size()) return ORVO_ERR_PARAM_INVALID;
    const OutputSpec& out = ctx.model.outputs[index];
    const Shape& dims = ctx.output_shape(index);
    return fill_attr(info, size, dims, out.name, out.layout, out.type,
                     std::uint32_t(element_count(dims) * element_width(out.type)));
  }
  if (index >= ctx.model.inputs.size()) return ORVO_ERR_PARAM_INVALID;
  const InputSpec& in = ctx.model.inputs[index];
  return fill_attr(info, size, in.dims, in.name, in.layout, in.type, in.size);
}

int query_range(CallLog& log, Context& ctx, void* info, std::uint32_t size) {
  if (size < sizeof(ORVOInputRange)) return ORVO_ERR_PARAM_INVALID;
  auto* range = static_cast<ORVOInputRange*>(info);
  const std::uint32_t index = range->index;
  log.set("index", index);
  if (index >= ctx.model.inputs.size()) return ORVO_ERR_PARAM_INVALID;
  const InputSpec& in = ctx.model.inputs[index];
  if (in.dynamic_shapes.empty()) return ORVO_ERR_FAIL;  // a static-shape input
  // The record is built zeroed apart from the fields set below and copied over whole, so unused
  // shape and dimension slots read zero.
  auto filled = std::make_unique<ORVOInputRange>();
  std::memset(filled.get(), 0, sizeof *filled);
  filled->index = index;
  filled->shape_number = std::uint32_t(in.dynamic_shapes.size());
  filled->fmt = in.layout;
  copy_name(filled->name, in.name);
  filled->n_dims = std::uint32_t(in.dims.size());
  for (std::size_t s = 0; s < in.dynamic_shapes.size(); ++s) {
    for (std::size_t d = 0; d < in.dims.size(); ++d) {
      // Indexed dimension first, shape second: with shapes {1,3,224,224} and {1,3,320,320},
      // dyn_range[2][0] is 224 and dyn_range[2][1] is 320.
      filled->dyn_range[d][s] = in.dynamic_shapes[s][d];
    }
  }
  std::memcpy(range, filled.get(), sizeof *filled);
  return ORVO_SUCC;
}

// Unlike copy_name, this may use the whole field, so a text of 256 bytes or more fills it with no
// terminating zero.
void copy_version(char (&field)[256], const std::string& text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field));
}

int run_query(CallLog& log, Context& ctx, int cmd, void* info, std::uint32_t size) {
  switch (cmd) {
    case ORVO_QUERY_IN_OUT_NUM: {
      // Each command first checks size against its own record type and refuses a smaller buffer
      // with ORVO_ERR_PARAM_INVALID.
      if (size < sizeof(ORVOInputOutputNum)) return ORVO_ERR_PARAM_INVALID;
      const ORVOInputOutputNum num{std::uint32_t(ctx.model.inputs.size()),
                                   std::uint32_t(ctx.model.outputs.size())};
      std::memcpy(info, &num, sizeof num);
      return ORVO_SUCC;
    }
    case ORVO_QUERY_INPUT_ATTR:
    case ORVO_QUERY_OUTPUT_ATTR:
      return query_attr(log, ctx, cmd == ORVO_QUERY_OUTPUT_ATTR, info, size);
    case ORVO_QUERY_PERF_DETAIL: {
      if (size < sizeof(ORVOPerfDetail)) return ORVO_ERR_PARAM_INVALID;
      // The detail exists only when the context was created to collect it.
      static const char empty[] = "";
      const bool collected = ctx.flags & ORVO_FLAG_COLLECT_PERF_MASK;
      const ModelDescription& m = ctx.model;
      ORVOPerfDetail detail{};
      // perf_detail_null forces a null pointer; otherwise the pointer is the model's text when
      // collecting, or an empty string, and the text belongs to the context's model.
      detail.perf_data = m.perf_detail_null ? nullptr : collected ? m.perf_detail.c_str() : empty;
      // A length set in the model overrides the rest, even when no detail was collected; otherwise
      // the text's size, or zero.
      detail.data_len = m.perf_detail_len ? *m.perf_detail_len
                        : collected       ? m.perf_detail.size()
                                          : 0;
      std::memcpy(info, &detail, sizeof detail);
      return ORVO_SUCC;
    }
    case ORVO_QUERY_PERF_RUN: {
      if (size < sizeof(ORVOPerfRun)) return ORVO_ERR_PARAM_INVALID;
      // A duration fixed in the model takes precedence over the one recorded in the context.
      const ORVOPerfRun run{ctx.model.run_duration.value_or(ctx.run_duration_us)};
      std::memcpy(info, &run, sizeof run);
      return ORVO_SUCC;
    }
    case ORVO_QUERY_SDK_VERSION: {
      if (size < sizeof(ORVOSDKVersion)) return ORVO_ERR_PARAM_INVALID;
      auto* version = static_cast<ORVOSDKVersion*>(info);
      copy_version(version->api_version, ctx.model.api_version);
      copy_version(version->drv_version, ctx.model.drv_version);
      return ORVO_SUCC;
    }
    case ORVO_QUERY_INPUT_DYNAMIC_RANGE:
      return query_range(log, ctx, info, size);
    default:
      return ORVO_ERR_PARAM_INVALID;
  }
}

}  // namespace
}  // namespace simrt

using namespace simrt;

SIMRT_EXPORT int orvo_query(orvo_handle_t context, int cmd, void* info, std::uint32_t size) {
  return guarded([&] {
    CallLog log("orvo_query", context);
    log.set("cmd", cmd);
    log.set("size", size);
    LockedContext ctx = lock_context(context);
    if (!ctx) return log.finish(ORVO_ERR_CTX_INVALID);
    // Both a per-command key, such as orvo_query:1 for cmd 1, and the plain function name are
    // passed to the lookup.
    const std::optional<int> injected =
        ctx->injected("orvo_query:" + std::to_string(cmd), "orvo_query");
    if (injected && *injected < 0) return log.injected(*injected);
    // info is checked only after injection, so an injected failure fires even when info is null.
    if (!info) return log.finish(ORVO_ERR_PARAM_INVALID);
    // A failing query's own code is returned as is; only a successful one is replaced by a
    // nonnegative injected code.
    return finish_call(log, injected, run_query(log, *ctx, cmd, info, size));
  });
}
