// Work in progress: each method raises NotImplementedError until it is built.
#include "runtime_methods.h"

namespace orvo::runtime {

Obj get_ntb_devices() { throw py::value_error("not built yet"); }
Obj get_adb_devices() { throw py::value_error("not built yet"); }
Obj get_adb_path() { throw py::value_error("not built yet"); }
Obj get_relayd_path() { throw py::value_error("not built yet"); }
Obj whether_device_use_ntb(Obj, Obj, Obj) { throw py::value_error("not built yet"); }
Obj whether_device_using_adb_forward(Obj) { throw py::value_error("not built yet"); }
Obj whether_relayd_running() { throw py::value_error("not built yet"); }
Obj start_relayd(Obj, Obj) { throw py::value_error("not built yet"); }
Obj remove_adb_forward(Obj, Obj) { throw py::value_error("not built yet"); }
Obj add_adb_forward(Obj, Obj) { throw py::value_error("not built yet"); }
Obj start_adb_forward(Obj, Obj) { throw py::value_error("not built yet"); }
Obj connect(Obj) { throw py::value_error("not built yet"); }

}  // namespace orvo::runtime
