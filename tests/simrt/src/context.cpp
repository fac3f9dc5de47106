/*
 * Keeps the process-wide table that maps handles to shared Context objects, and the per-context
 * state each call works on. register_context issues increasing handles under one mutex.
 * find_context hands out a shared_ptr, so a context erased by unregister_context lives on until
 * its last holder drops it. Each Context counts calls per failure-injection key, so successive
 * calls take successive scripted codes.
 */
#include "context.h"

#include <cstdlib>
#include <utility>

namespace simrt {

namespace {

// Guards only the handle table; calls take it briefly and never across their work.
std::mutex registry_mutex;
std::unordered_map<orvo_handle_t, std::shared_ptr<Context>> registry;
orvo_handle_t next_serial = 1;

int pick(const std::vector<int>& codes, std::size_t call) {
  // Past the end of the list the last code repeats. With codes {-1, 0}, call 0 gets -1, and call 1
  // and every later call get 0. read_codes refuses an empty list, which keeps this index in range.
  return codes[call < codes.size() ? call : codes.size() - 1];
}

}  // namespace

Context::Context(ModelDescription model_in, std::uint32_t flags_in)
    : model(std::move(model_in)), flags(flags_in) {
  for (const InputSpec& in : model.inputs) input_shapes.push_back(in.dims);
  inputs.resize(model.inputs.size());
}

Context::~Context() {
  for (auto& [buffer, size] : outstanding) std::free(buffer);
}

const Shape& Context::output_shape(std::size_t index) const {
  const OutputSpec& out = model.outputs[index];
  // An output tied to an input follows that input's current entry in input_shapes, so changing
  // that entry changes the output too.
  return out.dims_from_input ? input_shapes[*out.dims_from_input] : out.dims;
}

std::optional<int> Context::injected(const std::string& key, const char* fallback_key) {
  auto it = model.fail.find(key);
  std::string used = key;
  if (it == model.fail.end() && fallback_key) {
    it = model.fail.find(fallback_key);
    used = fallback_key;
  }
  if (it == model.fail.end()) return std::nullopt;
  // The counter is kept under the key that matched. A fallback entry therefore counts the calls of
  // every key that falls back to it.
  return pick(it->second, calls_[used]++);
}

std::optional<int> first_injected(const ModelDescription& model, const std::string& key) {
  auto it = model.fail.find(key);
  if (it == model.fail.end()) return std::nullopt;
  return it->second.front();
}

orvo_handle_t register_context(std::shared_ptr<Context> context) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  const orvo_handle_t handle = kHandleBase + next_serial++;
  context->handle = handle;
  registry.emplace(handle, std::move(context));
  return handle;
}

std::shared_ptr<Context> find_context(orvo_handle_t handle) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  auto it = registry.find(handle);
  return it == registry.end() ? nullptr : it->second;
}

void unregister_context(orvo_handle_t handle) {
  std::shared_ptr<Context> last;
  {
    std::lock_guard<std::mutex> lock(registry_mutex);
    auto it = registry.find(handle);
    if (it == registry.end()) return;
    last = std::move(it->second);
    registry.erase(it);
  }
  // `last` may free the context here, outside the table lock.
}

}  // namespace simrt
