// The JSON model description carried in the export section of a model container
// (format documented in tests/simrt/README.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace simrt {

using Shape = std::vector<std::uint32_t>;

struct InputSpec {
  std::string name;
  Shape dims;
  int layout = 3;
  int type = 0;
  std::uint32_t size = 0;             // reported byte size
  std::vector<Shape> dynamic_shapes;  // empty: static shape
};

enum class Op { kCopy, kAffine, kSum, kConst };

struct OutputSpec {
  std::string name;
  Shape dims;
  std::optional<std::uint32_t> dims_from_input;
  int layout = 3;
  int type = 0;
  Op op = Op::kCopy;
  std::vector<std::uint32_t> operands;  // input indexes the op reads
  float scale = 1.0f;
  float bias = 0.0f;
  float value = 0.0f;
  bool null_buffer = false;
  std::optional<std::uint32_t> reported_size;
};

struct ModelDescription {
  bool newer = true;
  std::string api_version = "1.6.0";
  std::string drv_version = "0.9.6";
  std::string perf_detail;
  std::optional<std::uint64_t> perf_detail_len;
  bool perf_detail_null = false;
  std::uint32_t run_sleep_ms = 0;
  std::optional<std::int64_t> run_duration;
  bool frame_id = true;
  bool no_work = false;
  std::uint32_t npu_cores = 3;
  std::vector<InputSpec> inputs;
  std::vector<OutputSpec> outputs;
  // Injected result codes by function name or "orvo_query:<cmd>", one per call, the last repeats.
  std::map<std::string, std::vector<int>> fail;
};

struct ModelLoad {
  std::optional<ModelDescription> model;
  std::string error;  // why the model was refused
};

// Element count of a shape (1 for no dimensions).
std::uint64_t element_count(const Shape& shape);

// Parses a description from its JSON text.
ModelLoad parse_description(const std::uint8_t* data, std::size_t size);

// Takes the description from the export section of a model container image.
ModelLoad load_container_image(const std::uint8_t* data, std::size_t size);

}  // namespace simrt
