// Work in progress: set_inputs raises until it is built.
#include "runtime_methods.h"

namespace orvo::runtime {

Obj set_inputs(Obj, Obj, Obj, Obj, Obj, Obj) { throw py::value_error("not built yet"); }

}  // namespace orvo::runtime
