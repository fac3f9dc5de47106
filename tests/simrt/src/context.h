// Runtime contexts and their handles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "model_description.h"
#include "orvo_rt_abi.h"

namespace simrt {

struct InputSlot {
  bool set = false;
  std::vector<std::uint8_t> bytes;  // copied in orvo_inputs_set (never for a no-work model)
  int type = 0;                     // type code the bytes are in
};

struct Context {
  Context(ModelDescription model, std::uint32_t flags);
  ~Context();  // frees the output buffers never released

  // Held by every call on this context for its whole length; never a lock shared by contexts.
  std::mutex mutex;
  orvo_handle_t handle = 0;
  bool alive = true;  // false once destroyed; a call that waited for the lock then sees it
  const ModelDescription model;
  const std::uint32_t flags;

  std::vector<Shape> input_shapes;  // current shape of each input
  std::vector<InputSlot> inputs;
  bool has_run = false;
  std::vector<std::vector<float>> results;  // one per output, from the last run
  std::uint64_t frame_id = 0;               // of the last run
  std::int64_t run_duration_us = 0;         // of the last run
  std::uint32_t core_mask = 0;
  std::unordered_map<void*, std::size_t> outstanding;  // output buffers handed out
  // A no-work model's output buffers, made and filled once per output and byte size and handed
  // out on every call; each is counted while out, so a double or foreign release is still seen.
  // Keyed by output index, byte size and value bytes.
  std::map<std::tuple<std::uint32_t, std::size_t, std::size_t>, std::unique_ptr<std::uint8_t[]>>
      fixed_outputs;
  std::unordered_map<const void*, std::size_t> fixed_lent;  // times each is out

  // Current dimensions of an output.
  const Shape& output_shape(std::size_t index) const;

  // The injected result for this call of `key` (falling back to `fallback_key`), if any.
  std::optional<int> injected(const std::string& key, const char* fallback_key = nullptr);

 private:
  std::map<std::string, std::size_t> calls_;
};

// The injected result of a call made without a context (model creation): the first code listed.
std::optional<int> first_injected(const ModelDescription& model, const std::string& key);

// Registers a context and returns its handle (above 2^32, so a truncated one is refused).
orvo_handle_t register_context(std::shared_ptr<Context> context);
// The live context of a handle, or null.
std::shared_ptr<Context> find_context(orvo_handle_t handle);
// Unregisters a handle; the context goes when its last user lets go of it.
void unregister_context(orvo_handle_t handle);

inline constexpr orvo_handle_t kHandleBase = 0x7E5100000000ull;

}  // namespace simrt
