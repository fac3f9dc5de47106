// Questions to the runtime about the model of a session: input and output counts, tensor
// attributes, output shapes and performance.
#include "output_copy.h"
#include "pyops.h"
#include "runtime_methods.h"
#include "runtime_module.h"
#include "session_calls.h"

namespace orvo::runtime {

namespace {

const char* const kTensorAttrFailed = "Query tensor attribute of {} failed, error code: {}";

py::object new_tensor_attr(py::handle self, py::handle index) {
  py::object record =
      new_record(uses_extended_records(self) ? "ORVORtTensorAttr" : "ORVOTensorAttr");
  record.attr("index") = index;
  return record;
}

// The models whose runtime lists output dimensions innermost first.
bool lists_dims_reversed(py::handle self) {
  py::object model = self.attr("npu_model");
  return model.equal(py::str("HERON")) || model.equal(py::str("BISON"));
}

// The performance text that the record points at: at most data_len bytes, and never past the
// text's NUL.
py::object perf_text(py::object record) {
  py::module_ m = module();
  const auto length = record.attr("data_len").cast<unsigned long long>();
  py::object offset = py::type::handle_of(record).attr("perf_data").attr("offset");
  py::object address = m.attr("c_void_p").attr("from_buffer")(record, offset).attr("value");
  const char* text =
      address.is_none() ? nullptr : reinterpret_cast<const char*>(address.cast<std::uintptr_t>());
  const std::size_t size = orvo::core::bounded_text_length(text, length);
  return py::bytes(text ? text : "", size).attr("decode")("utf-8");
}

}  // namespace

Obj get_in_out_num(Obj self) {
  require_not_released(self);
  py::object record = new_record("ORVOInputOutputNum");
  const long long ret = query(self, module().attr("ORVO_QUERY_IN_OUT_NUM"), record);
  if (ret < 0) raise_failure("Get input output num failed! Error code: {}", ret);
  return py::make_tuple(record.attr("n_input"), record.attr("n_output"));
}

Obj get_tensor_attr(Obj self, Obj index, Obj is_output) {
  require_not_released(self);
  py::module_ m = module();
  py::object record = new_tensor_attr(self, index);
  const bool output = truthy(is_output);
  const long long ret =
      query(self, m.attr(output ? "ORVO_QUERY_OUTPUT_ATTR" : "ORVO_QUERY_INPUT_ATTR"), record);
  if (ret < 0) {
    raise_failure(kTensorAttrFailed, py::str(output ? "output node(s)" : "input node(s)"), ret);
  }
  return record;
}

Obj get_output_shape(Obj self, Obj index) {
  require_not_released(self);
  py::object record = new_tensor_attr(self, index);
  const long long ret = query(self, module().attr("ORVO_QUERY_OUTPUT_ATTR"), record);
  if (ret < 0) raise_failure(kTensorAttrFailed, py::str("output node(s)"), ret);

  const long long n_dims = record.attr("n_dims").cast<long long>();
  py::object dims = record.attr("dims");
  py::list shape;
  if (lists_dims_reversed(self)) {
    for (long long i = n_dims - 1; i >= 0; --i) shape.append(dims[py::int_(i)]);
  } else {
    for (long long i = 0; i < n_dims; ++i) shape.append(dims[py::int_(i)]);
  }
  return shape;
}

Obj get_run_perf(Obj self) {
  require_not_released(self);
  py::module_ m = module();
  const bool detailed = truthy(self.attr("perf_debug"));
  py::object record = new_record(detailed ? "ORVOPerfDetail" : "ORVOPerfRun");
  const long long ret =
      query(self, m.attr(detailed ? "ORVO_QUERY_PERF_DETAIL" : "ORVO_QUERY_PERF_RUN"), record);
  if (ret < 0) raise_failure("Query run perf failed, error code: {}", ret);
  if (detailed) return perf_text(record);
  return py::str(record.attr("run_duration"));
}

}  // namespace orvo::runtime
