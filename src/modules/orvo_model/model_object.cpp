// ORVOModel: the class constant and the operations in class order. The image is always built
// before any attribute changes, so a failed build leaves the object as it was.
#include "container.h"
#include "parts.h"
#include "pyface.h"
#include "python_ops.h"

namespace orvo::model {

namespace {

// The attributes that release clears; orvo_version is reset on its own, to 1.
constexpr const char* kDataAttributes[] = {"orvo_data", "export_data", "config_data",
                                           "custom_op_config_data", "custom_op_data"};

using face::truthy;
using face::with_open_file;

// The instance's class, so a subclass that replaces create_orvo_model or parse_data is honoured by
// every method here.
py::object class_of(const py::object& self) {
  return self.attr("__class__");
}

// A new model starts at version 1 with no sections, no image and load_model_in_npu false.
void init(py::object self) {
  self.attr("orvo_version") = 1;
  self.attr("export_data") = py::none();
  self.attr("config_data") = py::none();
  self.attr("custom_op_config_data") = py::none();
  self.attr("custom_op_data") = py::none();
  self.attr("orvo_data") = py::none();
  self.attr("load_model_in_npu") = false;
}

// The five inputs of create_orvo_model, gathered so that an update changes one of them and
// rebuilds from the current rest.
struct Sections {
  py::object version, export_data, config_data, custom_op_config_data, custom_op_data;
};

Sections current_sections(const py::object& self) {
  return {self.attr("orvo_version"), self.attr("export_data"), self.attr("config_data"),
          self.attr("custom_op_config_data"), self.attr("custom_op_data")};
}

// Builds the image from `s` and, only when that succeeded, stores the sections and the image.
void store_sections(const py::object& self, const Sections& s) {
  // If export or config data is None, create_orvo_model returns None and that None becomes
  // orvo_data, so save then refuses with -1; a struct.error or buffer error raises here, before
  // any attribute is written.
  py::object image = class_of(self).attr("create_orvo_model")(
      s.version, s.export_data, s.config_data, s.custom_op_config_data, s.custom_op_data);
  self.attr("export_data") = s.export_data;
  self.attr("config_data") = s.config_data;
  self.attr("custom_op_config_data") = s.custom_op_config_data;
  self.attr("custom_op_data") = s.custom_op_data;
  self.attr("orvo_version") = s.version;
  self.attr("orvo_data") = image;
}

// Export and config data always come from the arguments.
void set_data(py::object self, py::object export_data, py::object config_data,
              py::object custom_op_config_data, py::object custom_op_data) {
  Sections s = current_sections(self);
  s.export_data = export_data;
  s.config_data = config_data;
  // Custom op sections are taken only when both are given, and then the version becomes
  // kContainerCustomOpVersion; if either is None, the current custom op sections and version are
  // kept.
  if (!custom_op_config_data.is_none() && !custom_op_data.is_none()) {
    s.custom_op_config_data = custom_op_config_data;
    s.custom_op_data = custom_op_data;
    s.version = py::int_(core::kContainerCustomOpVersion);
  }
  store_sections(self, s);
}

void update_export_data(py::object self, py::object export_data) {
  Sections s = current_sections(self);
  s.export_data = export_data;
  store_sections(self, s);
}

void update_config_data(py::object self, py::object config_data) {
  Sections s = current_sections(self);
  s.config_data = config_data;
  store_sections(self, s);
}

// With load_model_in_npu true, the path itself, UTF-8 encoded, becomes orvo_data and no file is
// read; the sections and version stay as they were.
int load(py::object self, py::object path, py::object load_model_in_npu) {
  if (truthy(load_model_in_npu)) {
    self.attr("load_model_in_npu") = load_model_in_npu;
    self.attr("orvo_data") = path.attr("encode")(py::arg("encoding") = "utf-8");
    return 0;
  }
  py::object data;
  with_open_file(path, "rb", [&](const py::object& f) { data = f.attr("read")(); });
  py::object parsed = class_of(self).attr("parse_data")(data);
  // Not a container: -1 with the object unchanged. A truncated container raises struct.error from
  // parse_data instead.
  if (parsed.is_none()) return -1;
  py::tuple parts = py::tuple(parsed);
  // The parsed tuple is (version, export, config, custom op config, custom op data); the last two
  // are None when the image has none.
  self.attr("orvo_version") = parts[0];
  self.attr("orvo_data") = data;
  self.attr("export_data") = parts[1];
  self.attr("config_data") = parts[2];
  self.attr("custom_op_config_data") = parts[3];
  self.attr("custom_op_data") = parts[4];
  return 0;
}

// Writes the stored image as it is; with no image it logs through orvoLog.e with abort false, so
// the caller gets -1 rather than an exception.
int save(const py::module_& m, py::object self, py::object path) {
  py::object image = self.attr("orvo_data");
  if (image.is_none()) {
    m.attr("orvoLog").attr("e")("ORVO model data is None, please load model first!", false);
    return -1;
  }
  py::object os_module = m.attr("os");
  py::object directory = os_module.attr("path").attr("dirname")(path);
  // A bare file name has an empty directory part (text or bytes): nothing to create.
  if (!truthy(os_module.attr("path").attr("exists")(directory)) && truthy(directory)) {
    os_module.attr("makedirs")(directory);
  }
  with_open_file(path, "wb", [&](const py::object& f) { f.attr("write")(image); });
  return 0;
}

// Returns the object to the state init gives, except load_model_in_npu, which keeps its value.
void release(py::object self) {
  self.attr("orvo_version") = 1;
  for (const char* name : kDataAttributes) {
    if (!self.attr(name).is_none()) self.attr(name) = py::none();
  }
}

}  // namespace

// ORVO_MAGIC goes on the class first, because both statics read it from there on every call.
void define_model_class(py::module_& m, py::object cls) {
  cls.attr("ORVO_MAGIC") = py::int_(core::kContainerMagic);
  face::def_method(cls, "__init__", &init, "(self)", nullptr);
  face::def_method(cls, "set_data", &set_data,
                   "(self, export_data, config_data, custom_op_config_data, custom_op_data)",
                   nullptr, py::arg("export_data"), py::arg("config_data"),
                   py::arg("custom_op_config_data"), py::arg("custom_op_data"));
  face::def_method(cls, "update_export_data", &update_export_data, "(self, export_data)", nullptr,
                   py::arg("export_data"));
  face::def_method(cls, "update_config_data", &update_config_data, "(self, config_data)", nullptr,
                   py::arg("config_data"));
  face::def_method(cls, "load", &load, "(self, path, load_model_in_npu=False)", nullptr,
                   py::arg("path"), py::arg("load_model_in_npu") = false);
  face::def_method(
      cls, "save", [m](py::object self, py::object path) { return save(m, self, path); },
      "(self, path)", nullptr, py::arg("path"));
  // cls is captured, so these statics read ORVO_MAGIC from this class, not from the class of the
  // instance that calls them.
  face::def_static(
      cls, "create_orvo_model",
      [cls](py::object version, py::object export_data, py::object config_data,
            py::object custom_op_config_data, py::object custom_op_data) {
        return create_orvo_model(cls, version, export_data, config_data, custom_op_config_data,
                                 custom_op_data);
      },
      "(version, export_data, config_data, custom_op_config_data, custom_op_data)", nullptr,
      py::arg("version"), py::arg("export_data"), py::arg("config_data"),
      py::arg("custom_op_config_data"), py::arg("custom_op_data"));
  face::def_static(
      cls, "parse_data", [cls](py::object orvo_data) { return parse_data(cls, orvo_data); },
      "(orvo_data)", nullptr, py::arg("orvo_data"));
  face::def_method(cls, "release", &release, "(self)", nullptr);
}

}  // namespace orvo::model
