// Work in progress: each method raises NotImplementedError until it is built.
#include "runtime_methods.h"

namespace orvo::runtime {

Obj construct(Obj, Obj, Obj, Obj, Obj, Obj, Obj, Obj, Obj) { throw py::value_error("not built yet"); }
Obj release_context(Obj) { throw py::value_error("not built yet"); }
Obj build_graph(Obj, Obj, Obj) { throw py::value_error("not built yet"); }
Obj set_core_mask(Obj, Obj) { throw py::value_error("not built yet"); }
Obj run(Obj, Obj) { throw py::value_error("not built yet"); }
Obj get_type_format(Obj) { throw py::value_error("not built yet"); }
Obj get_tensor_attr(Obj, Obj, Obj) { throw py::value_error("not built yet"); }
Obj get_outputs(Obj, Obj) { throw py::value_error("not built yet"); }
Obj get_in_out_num(Obj) { throw py::value_error("not built yet"); }
Obj get_output_shape(Obj, Obj) { throw py::value_error("not built yet"); }
Obj get_run_perf(Obj) { throw py::value_error("not built yet"); }
Obj check_dynamic_shape(Obj) { throw py::value_error("not built yet"); }
Obj release(Obj) { throw py::value_error("not built yet"); }

}  // namespace orvo::runtime
