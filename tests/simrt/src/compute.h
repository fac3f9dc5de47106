// The computation of a model's outputs from its current inputs.
#pragma once

#include <vector>

#include "context.h"

namespace simrt {

// Computes every output as float32 into `results`; returns a result code (-8 for an input never
// set, -1 when the current shapes no longer agree with an op).
int compute_outputs(const Context& ctx, std::vector<std::vector<float>>& results);

}  // namespace simrt
