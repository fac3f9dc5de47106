// The shared Python-level operations, under the runtime's own namespace.
#pragma once

#include "python_ops.h"

namespace orvo::runtime {

using face::contains;
using face::raise_exception;
using face::truthy;
using face::unpack;

}  // namespace orvo::runtime
