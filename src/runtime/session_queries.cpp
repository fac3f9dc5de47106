// Questions to the runtime about the model of a session: input and output counts, tensor
// attributes, output shapes and performance.
#include <cstdint>

#include "output_copy.h"
#include "pyops.h"
#include "runtime_methods.h"
#include "runtime_module.h"
#include "session_calls.h"
#include "session_inputs_parts.h"

namespace orvo::runtime {

namespace {

const char* const kTensorAttrFailed = "Query tensor attribute of {} failed, error code: {}";

py::object new_tensor_attr(py::handle self, py::handle index) {
  py::object record =
      new_record(uses_extended_records(self) ? "ORVORtTensorAttr" : "ORVOTensorAttr");
  record.attr(attr_name("index")) = index;
  return record;
}

// The models whose runtime lists output dimensions innermost first.
bool lists_dims_reversed(py::handle self) {
  py::object model = self.attr(attr_name("npu_model"));
  return model.equal(attr_name("HERON")) || model.equal(attr_name("BISON"));
}

constexpr std::uint32_t kMaxDims = sizeof(TensorAttrFields::dims) / sizeof(std::uint32_t);

// The performance text that the record points at: at most data_len bytes, and never past the
// text's NUL (reading perf_data through its field would copy up to the NUL, however far).
py::object perf_text(py::handle record) {
  const PerfDetailRecord& detail = *record_fields<PerfDetailRecord>(record);
  const char* text = detail.perf_data;
  const std::size_t size = orvo::core::bounded_text_length(text, detail.data_len);
  return py::bytes(text ? text : "", size).attr(attr_name("decode"))("utf-8");
}

}  // namespace

Obj get_in_out_num(Obj self) {
  const CallHold hold(self);
  py::object record = new_record("ORVOInputOutputNum");
  const long long ret = query(self, module().attr(attr_name("ORVO_QUERY_IN_OUT_NUM")), record);
  if (ret < 0) raise_failure("Get input output num failed! Error code: {}", ret);
  const InOutNumRecord& counts = *record_fields<InOutNumRecord>(record);
  return py::make_tuple(counts.n_input, counts.n_output);
}

Obj get_tensor_attr(Obj self, Obj index, Obj is_output) {
  const CallHold hold(self);
  py::object record = new_tensor_attr(self, index);
  const bool output = truthy(is_output);
  const char* command = output ? "ORVO_QUERY_OUTPUT_ATTR" : "ORVO_QUERY_INPUT_ATTR";
  const long long ret = query(self, module().attr(attr_name(command)), record);
  if (ret < 0) {
    raise_failure(kTensorAttrFailed, py::str(output ? "output node(s)" : "input node(s)"), ret);
  }
  return record;
}

Obj get_output_shape(Obj self, Obj index) {
  const CallHold hold(self);
  py::object record = new_tensor_attr(self, index);
  const long long ret = query(self, module().attr(attr_name("ORVO_QUERY_OUTPUT_ATTR")), record);
  if (ret < 0) raise_failure(kTensorAttrFailed, py::str("output node(s)"), ret);

  const TensorAttrFields& attr = *record_fields<TensorAttrFields>(record);
  const bool reversed = lists_dims_reversed(self);
  // Either order reaches the entry past the record's last one before the list is complete.
  if (attr.n_dims > kMaxDims) throw py::index_error("invalid index");
  py::list shape(attr.n_dims);
  for (std::uint32_t i = 0; i < attr.n_dims; ++i) {
    const std::uint32_t value = attr.dims[reversed ? attr.n_dims - 1 - i : i];
    shape[i] = py::int_(value);
  }
  return shape;
}

Obj get_run_perf(Obj self) {
  const CallHold hold(self);
  const bool detailed = truthy(self.attr(attr_name("perf_debug")));
  py::object record = new_record(detailed ? "ORVOPerfDetail" : "ORVOPerfRun");
  const char* command = detailed ? "ORVO_QUERY_PERF_DETAIL" : "ORVO_QUERY_PERF_RUN";
  const long long ret = query(self, module().attr(attr_name(command)), record);
  if (ret < 0) raise_failure("Query run perf failed, error code: {}", ret);
  if (detailed) return perf_text(record);
  return py::str(record.attr(attr_name("run_duration")));
}

}  // namespace orvo::runtime
