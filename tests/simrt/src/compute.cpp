/*
 * Evaluates a model's outputs as float32 from the context's inputs. compute_outputs first checks
 * that every input was set. For each output it then converts the operand inputs with to_float at
 * their current shapes and applies the output's op. Results build up in a local vector and replace
 * `results` only when every output succeeds, so a failed run leaves the previous results in place.
 */
#include "compute.h"

#include "element_types.h"

namespace simrt {

namespace {

std::vector<float> input_values(const Context& ctx, std::uint32_t index) {
  const InputSlot& slot = ctx.inputs[index];
  const std::size_t count = element_count(ctx.input_shapes[index]);
  return to_float(slot.type, slot.bytes.data(), count);
}

}  // namespace

int compute_outputs(const Context& ctx, std::vector<std::vector<float>>& results) {
  for (const InputSlot& slot : ctx.inputs) {
    if (!slot.set) return ORVO_ERR_INPUT_INVALID;
  }
  std::vector<std::vector<float>> computed;
  for (std::size_t o = 0; o < ctx.model.outputs.size(); ++o) {
    const OutputSpec& out = ctx.model.outputs[o];
    const std::size_t count = element_count(ctx.output_shape(o));
    for (std::uint32_t operand : out.operands) {
      // Shapes can change after loading. An operand whose current element count differs from the
      // output's fails the whole run, and nothing is written.
      if (element_count(ctx.input_shapes[operand]) != count) return ORVO_ERR_FAIL;
    }
    std::vector<float> values;
    switch (out.op) {
      case Op::kConst:
        values.assign(count, out.value);
        break;
      case Op::kCopy:
        values = input_values(ctx, out.operands[0]);
        break;
      case Op::kAffine:
        values = input_values(ctx, out.operands[0]);
        for (float& v : values) v = v * out.scale + out.bias;
        break;
      case Op::kSum:
        values.assign(count, 0.0f);
        for (std::uint32_t operand : out.operands) {
          const std::vector<float> term = input_values(ctx, operand);
          for (std::size_t i = 0; i < count; ++i) values[i] += term[i];
        }
        break;
    }
    computed.push_back(std::move(values));
  }
  results = std::move(computed);
  return ORVO_SUCC;
}

}  // namespace simrt
