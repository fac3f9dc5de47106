// Context creation and destruction.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "api_common.h"

namespace simrt {
namespace {

// The model the caller handed over: a container image, or with the load-in-NPU flag the path of
// a container file.
ModelLoad load_model(CallLog& log, const void* model, std::uint32_t size, std::uint32_t flags) {
  const auto* bytes = static_cast<const std::uint8_t*>(model);
  // Without the flag, model points at size bytes of container image; with it, the same size bytes
  // are taken as the file path, so no terminating zero is needed.
  if (!(flags & ORVO_FLAG_LOAD_MODEL_IN_NPU)) return load_container_image(bytes, size);
  const std::string path(reinterpret_cast<const char*>(bytes), size);
  log.set("model_path", path);
  std::ifstream file(path, std::ios::binary);
  if (!file) return {std::nullopt, "cannot open the model file " + path};
  // The whole file is read into memory and then parsed exactly like an image passed in directly.
  const std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(file)),
                                        std::istreambuf_iterator<char>());
  return load_container_image(image.data(), image.size());
}

// Shared by both forms of context creation once the model has been read.
int create_context(CallLog& log, const char* fn, ModelDescription model, std::uint32_t flags,
                   std::uint64_t* handle_out) {
  // No context exists yet, so the injected code is found through the model description and the
  // function name.
  const std::optional<int> injected = first_injected(model, fn);
  if (injected && *injected < 0) return log.injected(*injected);
  // The context is registered, and the handle written out, only after a negative injected code has
  // had its chance to fail the call.
  const orvo_handle_t handle = register_context(std::make_shared<Context>(std::move(model), flags));
  *handle_out = handle;
  log.set("ctx", handle);
  return finish_call(log, injected, ORVO_SUCC);
}

}  // namespace
}  // namespace simrt

using namespace simrt;

SIMRT_EXPORT int orvo_init(orvo_handle_t* context, void* model, std::uint32_t size,
                           std::uint32_t flags, ORVORtInitExtend* extend) {
  return guarded([&] {
    CallLog log("orvo_init", 0);
    log.set("size", size);
    log.set("flags", flags);
    // Logged as null first so the entry is present even when extend is not read.
    log.set("extend", nullptr);
    if (!context || !model) return log.finish(ORVO_ERR_PARAM_INVALID);
    ModelLoad load = load_model(log, model, size, flags);
    // A model that fails to load creates no context and leaves *context unwritten; the loader's
    // message goes to the log.
    if (!load.model) {
      log.set("error", load.error);
      return log.finish(ORVO_ERR_MODEL_INVALID);
    }
    // Callers of the older interface pass four arguments: the fifth is read only for a model of
    // the newer generation.
    if (load.model->newer && extend && log.enabled()) {
      log.set("extend", nlohmann::json{{"orvo_context", extend->orvo_context},
                                       {"real_model_offset", extend->real_model_offset},
                                       {"real_model_size", extend->real_model_size}});
    }
    return create_context(log, "orvo_init", std::move(*load.model), flags, context);
  });
}

SIMRT_EXPORT int orvo_init2(std::uint64_t* context, void* model, std::uint32_t size,
                            std::uint32_t flags, ORVOInitExtend* extend) {
  return guarded([&] {
    CallLog log("orvo_init2", 0);
    log.set("size", size);
    log.set("flags", flags);
    // device_id is logged only when extend is given and its device_id is set; otherwise the entry
    // is null.
    if (log.enabled()) {
      log.set("device_id", extend && extend->device_id ? nlohmann::json(extend->device_id)
                                                       : nlohmann::json(nullptr));
    }
    if (!context || !model) return log.finish(ORVO_ERR_PARAM_INVALID);
    ModelLoad load = load_model(log, model, size, flags);
    if (!load.model) {
      log.set("error", load.error);
      return log.finish(ORVO_ERR_MODEL_INVALID);
    }
    return create_context(log, "orvo_init2", std::move(*load.model), flags, context);
  });
}

SIMRT_EXPORT int orvo_destroy(orvo_handle_t context) {
  return guarded([&] {
    CallLog log("orvo_destroy", context);
    LockedContext ctx = lock_context(context);
    if (!ctx) return log.finish(ORVO_ERR_CTX_INVALID);
    const std::optional<int> injected = ctx->injected("orvo_destroy");
    // A negative injected code leaves the context alive and registered.
    if (injected && *injected < 0) return log.injected(*injected);
    // Cleared under the context's lock, so a call already waiting on that lock finds the context
    // dead and returns ORVO_ERR_CTX_INVALID.
    ctx->alive = false;
    // Removes the handle so later lookups fail; the shared pointer held by ctx keeps the context
    // alive until this call ends.
    unregister_context(context);
    return finish_call(log, injected, ORVO_SUCC);
  });
}
