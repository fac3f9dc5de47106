// set_inputs: input count and attributes, argument checks, type and layout codes, layout
// reconciliation; the submission itself is in session_inputs_submit.cpp.
#include <pybind11/numpy.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>

#include "pyops.h"
#include "runtime_methods.h"
#include "runtime_module.h"
#include "session_calls.h"
#include "session_inputs_parts.h"

namespace orvo::runtime {

namespace {

[[noreturn]] void raise_format(const char* message, py::handle a) {
  raise_exception(py::str(message).format(a));
}

[[noreturn]] void raise_format(const char* message, py::handle a, py::handle b) {
  raise_exception(py::str(message).format(a, b));
}

// A message naming an input by its position: `text` holds one %zu and no other %. Made in one
// step: these are logged on every call that transposes.
py::object indexed_text(const char* text, std::size_t position) {
  PyObject* made = PyUnicode_FromFormat(text, position);
  if (!made) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(made);
}

void warn(const py::module_& m, py::handle message) {
  m.attr(attr_name("orvoLog")).attr(attr_name("w"))(message);
}

bool is_list(py::handle value) {
  return PyList_Check(value.ptr());
}

bool is_str(py::handle value) {
  return PyUnicode_Check(value.ptr());
}

// A new list with the items of `list` (a list or a subclass): the caller's own is never written.
py::list copy_of(const py::object& list) {
  return py::reinterpret_steal<py::list>(PyList_GetSlice(list.ptr(), 0, PY_SSIZE_T_MAX));
}

bool same(py::handle a, py::handle b) {
  return py::reinterpret_borrow<py::object>(a).equal(b);
}

// NumPy's own array type, when `ndarray` (the module's np.ndarray, read at call time) is it.
PyTypeObject* plain_array_type(py::handle ndarray) {
  PyTypeObject* type = py::detail::npy_api::get().PyArray_Type_;
  return ndarray.ptr() == reinterpret_cast<PyObject*>(type) ? type : nullptr;
}

// str(array.dtype). NumPy builds that text in Python on every call, so the texts of built-in dtypes
// (process-wide singletons) are kept once made; the table is bounded, held references and all. An
// array of NumPy's own type hands its dtype over without an attribute lookup.
py::str dtype_text(py::handle array) {
  static std::unordered_map<PyObject*, py::str>* texts = new std::unordered_map<PyObject*, py::str>;
  if (Py_TYPE(array.ptr()) == py::detail::npy_api::get().PyArray_Type_) {
    auto found =
        texts->find(reinterpret_cast<PyObject*>(py::detail::array_proxy(array.ptr())->descr));
    if (found != texts->end()) return found->second;
  }
  py::object dtype = array.attr(attr_name("dtype"));
  // Only NumPy's own dtypes are kept: an object that merely looks like one may change its text.
  if (!py::detail::npy_api::get().PyArrayDescr_Check_(dtype.ptr()) ||
      !truthy(dtype.attr(attr_name("isbuiltin")))) {
    return py::str(dtype);
  }
  auto found = texts->find(dtype.ptr());
  if (found != texts->end()) return found->second;
  py::str text(dtype);
  if (texts->size() < 64) texts->emplace(dtype.release().ptr(), text);
  return text;
}

// Attribute records of the model's generation, one per item of `inputs` as the caller passed it.
// None has no items: it reaches the argument check that names it.
void query_attributes(InputCall& call, const py::object& inputs) {
  const char* name = uses_extended_records(call.self) ? "ORVORtTensorAttr" : "ORVOTensorAttr";
  py::object record_type = call.m.attr(attr_name(name));
  call.attrs = record_array(record_type, call.in_num);
  const RecordMemory memory = memory_of(call.attrs);
  call.attr_memory = reinterpret_cast<std::byte*>(memory.address);
  call.attr_stride = call.count ? memory.size / call.count : 0;
  if (call.count && call.attr_stride < sizeof(TensorAttrFields)) {
    throw py::type_error("record smaller than its layout");
  }
  if (inputs.is_none()) return;
  py::object get_tensor_attr = call.self.attr(attr_name("get_tensor_attr"));
  std::size_t i = 0;
  for (py::handle item : inputs) {
    (void)item;  // only the position counts
    py::object record = get_tensor_attr(i);
    if (i < call.count &&
        Py_TYPE(record.ptr()) == reinterpret_cast<PyTypeObject*>(record_type.ptr())) {
      // The copy that storing the record makes, without a Python call.
      std::memcpy(call.attr_memory + i * call.attr_stride,
                  reinterpret_cast<const void*>(memory_of(record).address), call.attr_stride);
    } else {
      call.attrs[py::int_(i)] = record;  // ctypes' own refusal, or its index error
    }
    ++i;
  }
}

// The arrays, each checked for presence, size, type and dtype; a lone array becomes a list.
py::list checked_arrays(const InputCall& call, const py::object& inputs) {
  if (inputs.is_none() || py::len(inputs) == 0) raise_exception("E Inputs are invalid.");
  py::list arrays;
  if (is_list(inputs)) {
    arrays = copy_of(inputs);
  } else {
    warn(call.m,
         py::str("Inputs should be placed in a list, like [img1, img2], both the img1 and img2 "
                 "are ndarray."));
    arrays.append(inputs);
  }
  py::object ndarray = call.m.attr(attr_name("np")).attr(attr_name("ndarray"));
  PyTypeObject* plain = plain_array_type(ndarray);
  py::object type_codes = call.m.attr(attr_name("orvo_input_data_type"));
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    py::handle inp = PyList_GET_ITEM(arrays.ptr(), i);
    if (plain && Py_TYPE(inp.ptr()) == plain) {
      // NumPy's own array: its size and type answered without Python calls.
      if (py::reinterpret_borrow<py::array>(inp).size() == 0) {
        raise_format("E Size of inputs[{}] is invalid!", py::int_(i));
      }
    } else {
      if (inp.is_none() || same(inp.attr(attr_name("size")), py::int_(0))) {
        raise_format("E Size of inputs[{}] is invalid!", py::int_(i));
      }
      if (!py::isinstance(inp, ndarray)) {
        raise_format("E Type of inputs[{}] is not np.ndarray!", py::int_(i));
      }
    }
    if (!contains(type_codes, dtype_text(inp))) {
      raise_format("E Unsupport inputs[{}].dtype: {}", py::int_(i), inp.attr(attr_name("dtype")));
    }
  }
  return arrays;
}

py::list repeated(py::handle value, std::size_t count) {
  py::list out;
  for (std::size_t i = 0; i < count; ++i) out.append(value);
  return out;
}

// Type codes: from each array's dtype, from one dtype text, or from a list of them.
py::object type_codes(const InputCall& call, const py::list& arrays, const py::object& data_type) {
  py::object table = call.m.attr(attr_name("orvo_input_data_type"));
  if (data_type.is_none()) {
    py::list codes;
    for (py::handle array : arrays) codes.append(table[dtype_text(array)]);
    return codes;
  }
  if (is_str(data_type)) {
    if (!contains(table, data_type)) raise_format("E Unsupport data type: {}", data_type);
    for (std::size_t idx = 0; idx < arrays.size(); ++idx) {
      if (!same(dtype_text(arrays[idx]), data_type)) {
        raise_format("E inputs[{}].dtype: {} is not same as data_type", py::int_(idx),
                     arrays[idx].attr(attr_name("dtype")));
      }
    }
    return repeated(table[data_type], call.count);
  }
  if (is_list(data_type)) {
    if (py::len(data_type) != call.count) {
      raise_exception("E The lengths of data_type and inputs are not equal.");
    }
    py::list codes = copy_of(data_type);
    for (std::size_t idx = 0; idx < arrays.size(); ++idx) {
      py::object given = codes[idx];
      if (!same(dtype_text(arrays[idx]), given)) {
        raise_exception(py::str("E inputs[{}].dtype: {} is not same as data_type[{}]")
                            .format(idx, arrays[idx].attr(attr_name("dtype")), idx));
      }
      codes[idx] = table[given];
    }
    return codes;
  }
  return data_type;
}

// Layout codes: "nhwc" for every array, one layout name, or a list of them.
py::object format_codes(const InputCall& call, const py::list& arrays,
                        const py::object& data_format) {
  py::object table = call.m.attr(attr_name("orvo_input_data_format"));
  if (data_format.is_none()) return repeated(table[attr_name("nhwc")], arrays.size());
  if (is_str(data_format)) {
    if (!contains(table, data_format)) raise_format("Unsupport data format: {}", data_format);
    return repeated(table[data_format], call.count);
  }
  if (is_list(data_format)) {
    if (py::len(data_format) != call.count) {
      raise_exception("The lengths of data_format and inputs are not equal.");
    }
    py::list codes = copy_of(data_format);
    for (std::size_t idx = 0; idx < codes.size(); ++idx) {
      py::object given = codes[idx];
      if (!contains(table, given)) raise_format("Unsupport data format: {}", given);
      codes[idx] = table[given];
    }
    return codes;
  }
  return data_format;
}

// The layout the model reports against the one declared: NHWC arrays for an undefined layout and
// NCHW arrays for an NHWC model are read transposed; other layouts pass with a warning.
void reconcile_layouts(InputCall& call, const py::list& arrays, const py::object& formats) {
  const py::module_& m = call.m;
  py::object nchw = m.attr(attr_name("ORVO_TENSOR_NCHW"));
  py::object nhwc = m.attr(attr_name("ORVO_TENSOR_NHWC"));
  py::object undefined = m.attr(attr_name("ORVO_TENSOR_UNDEFINED"));
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    py::object inp = arrays[i];
    if (i >= call.count) raise_past_end(call.attrs, i);
    const TensorAttrFields& attr = call.attr(i);
    InputTensor tensor = input_tensor(inp);
    const std::size_t dims = dimension_count(tensor);
    if (attr.n_dims != dims) {
      raise_exception(py::str("The input[{}] need {}dims input, but {}dims input buffer feed.")
                          .format(i, attr.n_dims, dims));
    }
    const bool four_dims = dims == 4;
    py::object fmt = py::int_(attr.fmt);
    py::object code = formats[py::int_(i)];
    if (same(fmt, undefined)) {
      if (four_dims && same(code, nhwc)) {
        warn(m, indexed_text("The data format queried by input[%zu] is ORVO_TENSOR_UNDEFINED, "
                             "but the input buffer filled in inference is in NHWC format.",
                             i));
        warn(m, py::str("The input buffer will be transposed automatically."));
        transpose(tensor, orvo::core::kNhwcToNchw, m);
      }
      code = undefined;
    } else if (same(fmt, nhwc)) {
      if (same(code, nchw)) {
        if (four_dims) {
          transpose(tensor, orvo::core::kNchwToNhwc, m);
          code = nhwc;
          warn(m, indexed_text("The input[%zu] need NHWC data format, but NCHW set, the data "
                               "format and data buffer will be changed to NHWC.",
                               i));
        } else {
          warn(m, indexed_text("The input[%zu] need NHWC data format, but the shape is not 4D, no "
                               "data transpose. Please try to feed input as 4D data.",
                               i));
        }
      }
    } else {
      warn(m, py::str("The data format of input[{}]({}) is not supported currently, this may "
                      "cause wrong result.")
                  .format(i, m.attr(attr_name("orvo_input_data_format_str"))[fmt]));
    }
    call.tensors.push_back(std::move(tensor));
    call.formats.push_back(code);
  }
}

// The flags as given; None stands for every flag 0.
py::object pass_through_flags(const InputCall& call, const py::object& flags) {
  if (flags.is_none()) return flags;
  if (is_list(flags) && py::len(flags) != call.count) {
    raise_exception("E The lengths of inputs_pass_through and inputs are not equal.");
  }
  return flags;
}

}  // namespace

py::object record_array(const py::object& record_type, const py::object& count) {
  // ctypes finds an array type in a cache keyed by a tuple it builds on every `*`; the few array
  // types set_inputs uses are kept here, by record type and length (both held).
  struct Known {
    PyObject* record_type;
    PyObject* count;
    PyObject* array_type;
  };
  static Known known[8];
  static std::size_t next = 0;
  if (PyLong_CheckExact(count.ptr())) {
    for (const Known& k : known) {
      if (k.record_type == record_type.ptr() && k.array_type &&
          PyObject_RichCompareBool(k.count, count.ptr(), Py_EQ) == 1) {
        return py::reinterpret_borrow<py::object>(k.array_type)();
      }
    }
  }
  py::object array_type = record_type * count;
  if (PyLong_CheckExact(count.ptr())) {
    Known& slot = known[next++ % std::size(known)];
    Py_XDECREF(slot.record_type);
    Py_XDECREF(slot.count);
    Py_XDECREF(slot.array_type);
    slot = {record_type.inc_ref().ptr(), count.inc_ref().ptr(), array_type.inc_ref().ptr()};
  }
  return array_type();
}

void raise_past_end(const py::object& records, std::size_t position) {
  py::object item = records[py::int_(position)];
  throw py::index_error("invalid index");  // not reached: ctypes refuses the position
}

py::handle attr_name(const char* text) {
  // Open addressing on the literal's address: a lookup is a few instructions. Literals beyond the
  // table's load limit go to a map.
  struct Slot {
    const char* text;
    PyObject* name;
  };
  constexpr std::size_t kBits = 9;
  constexpr std::size_t kSlots = std::size_t(1) << kBits;
  static Slot slots[kSlots];
  static std::size_t used = 0;
  static auto* overflow = new std::unordered_map<const char*, PyObject*>;
  const auto key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(text));
  std::size_t at = std::size_t((key * 0x9E3779B97F4A7C15ull) >> (64 - kBits));
  while (slots[at].text) {
    if (slots[at].text == text) return slots[at].name;
    at = (at + 1) % kSlots;
  }
  auto found = overflow->find(text);
  if (found != overflow->end()) return found->second;
  PyObject* made = PyUnicode_InternFromString(text);
  if (!made) throw py::error_already_set();
  if (used < kSlots * 3 / 4) {
    slots[at] = {text, made};
    ++used;
  } else {
    overflow->emplace(text, made);
  }
  return made;
}

Obj set_inputs(Obj self, Obj inputs, Obj data_type, Obj data_format, Obj inputs_pass_through,
               Obj eval_perf) {
  const CallHold hold(self);
  InputCall call;
  call.m = module();
  call.self = self;
  call.in_num = self.attr(attr_name("get_in_out_num"))()[py::int_(0)];
  call.count = call.in_num.cast<std::size_t>();
  query_attributes(call, inputs);
  if (truthy(eval_perf)) return submit_perf_inputs(call);

  const py::list arrays = checked_arrays(call, inputs);
  call.types = type_codes(call, arrays, data_type);
  reconcile_layouts(call, arrays, format_codes(call, arrays, data_format));
  call.pass_through = pass_through_flags(call, inputs_pass_through);
  check_byte_sizes(call);
  if (truthy(self.attr(attr_name("is_dynamic_shape")))) set_input_shapes(call);
  return submit_inputs(call);
}

}  // namespace orvo::runtime
