// Work in progress: each method raises NotImplementedError until it is built.
#include "runtime_methods.h"

namespace orvo::runtime {

Obj check_container() { throw py::value_error("not built yet"); }
Obj is_npu_self() { throw py::value_error("not built yet"); }
Obj is_npu_assembled() { throw py::value_error("not built yet"); }
Obj get_target_soc(Obj, Obj) { throw py::value_error("not built yet"); }
Obj get_npu_model(Obj) { throw py::value_error("not built yet"); }
Obj get_github_npu_dir_with_target_soc(Obj) { throw py::value_error("not built yet"); }
Obj get_orvo_api_lib_path(Obj) { throw py::value_error("not built yet"); }
Obj load_library(Obj) { throw py::value_error("not built yet"); }
Obj load_libdl(Obj) { throw py::value_error("not built yet"); }
Obj extend_rt_lib(Obj) { throw py::value_error("not built yet"); }
Obj check_rt_version(Obj) { throw py::value_error("not built yet"); }
Obj get_sdk_version(Obj) { throw py::value_error("not built yet"); }

}  // namespace orvo::runtime
