// Loads a build of the simulated runtime with dlopen and builds model images for it.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "container.h"
#include "orvo_rt_abi.h"

namespace simrt_test {

using nlohmann::json;

// The functions of one loaded build; a function the build lacks is null.
class Library {
 public:
  explicit Library(const char* path = SIMRT_LIBRARY) : path_(path) {
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(dlerror());
    init = sym<orvo_init_fn>("orvo_init");
    init_older = sym<orvo_init_older_fn>("orvo_init");
    init2 = sym<orvo_init2_fn>("orvo_init2");
    destroy = sym<orvo_destroy_fn>("orvo_destroy");
    query = sym<orvo_query_fn>("orvo_query");
    inputs_set = sym<orvo_inputs_set_fn>("orvo_inputs_set");
    run = sym<orvo_run_fn>("orvo_run");
    run_older = sym<orvo_run_older_fn>("orvo_run");
    outputs_get = sym<orvo_outputs_get_fn>("orvo_outputs_get");
    outputs_release = sym<orvo_outputs_release_fn>("orvo_outputs_release");
    set_core_mask = sym<orvo_set_core_mask_fn>("orvo_set_core_mask");
    set_input_shapes = sym<orvo_set_input_shapes_fn>("orvo_set_input_shapes");
  }
  ~Library() {
    if (handle_) dlclose(handle_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Unloads now; returns whether the library is really gone from the process.
  bool unload() {
    dlclose(handle_);
    handle_ = nullptr;
    void* again = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (again) dlclose(again);
    return again == nullptr;
  }

  orvo_init_fn init;
  orvo_init_older_fn init_older;
  orvo_init2_fn init2;
  orvo_destroy_fn destroy;
  orvo_query_fn query;
  orvo_inputs_set_fn inputs_set;
  orvo_run_fn run;
  orvo_run_older_fn run_older;
  orvo_outputs_get_fn outputs_get;
  orvo_outputs_release_fn outputs_release;
  orvo_set_core_mask_fn set_core_mask;
  orvo_set_input_shapes_fn set_input_shapes;

 private:
  template <typename F>
  F sym(const char* name) {
    return reinterpret_cast<F>(dlsym(handle_, name));
  }
  std::string path_;
  void* handle_;
};

// A description with the given inputs and outputs and otherwise default settings.
inline json description(json inputs, json outputs, json options = json::object()) {
  json d = {{"format", "orvo-simrt-model"}, {"inputs", inputs}, {"outputs", outputs}};
  d.update(options);
  return d;
}

inline json input(const char* name, std::vector<std::uint32_t> dims, int type = ORVO_TYPE_FLOAT32,
                  int layout = ORVO_TENSOR_NHWC) {
  return {{"name", name}, {"dims", dims}, {"type", type}, {"layout", layout}};
}

// A container image whose export section holds `text`.
inline std::vector<std::uint8_t> image_of_text(const std::string& text, std::uint64_t version = 1) {
  static const std::uint8_t empty_config[] = "{}";
  orvo::core::ContainerSections s;
  s.version = version;
  s.export_data = {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  s.config_data = {empty_config, 2};
  s.custom_op_config = orvo::core::ByteView{};
  s.custom_op_data = orvo::core::ByteView{};
  return orvo::core::build_container(s);
}

inline std::vector<std::uint8_t> image_of(const json& desc, std::uint64_t version = 1) {
  return image_of_text(desc.dump(), version);
}

// One float input [n] and one output: input 0 * scale + bias.
inline json affine_model(std::uint32_t n = 4, float scale = 2.0f, float bias = 1.0f,
                         json options = json::object()) {
  return description(
      json::array({input("x", {n})}),
      json::array(
          {{{"dims", {n}}, {"op", "affine"}, {"input", 0}, {"scale", scale}, {"bias", bias}}}),
      options);
}

// A per-test log file named by ORVO_SIMRT_LOG; unset again afterwards.
class LogFile {
 public:
  LogFile() {
    char path[] = "/tmp/simrt_log_XXXXXX";
    const int fd = mkstemp(path);
    close(fd);
    path_ = path;
    unlink(path);  // the library creates it on the first call
    setenv("ORVO_SIMRT_LOG", path, 1);
  }
  ~LogFile() {
    unsetenv("ORVO_SIMRT_LOG");
    unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

  // The logged calls, optionally of one function only.
  std::vector<json> calls(const std::string& fn = "") const {
    std::vector<json> out;
    std::ifstream file(path_);
    std::string line;
    while (std::getline(file, line)) {
      json call = json::parse(line);
      if (fn.empty() || call["fn"] == fn) out.push_back(std::move(call));
    }
    return out;
  }

 private:
  std::string path_;
};

// A context of one library, created from a description and destroyed at the end.
class Session {
 public:
  Session(Library& lib, const json& desc, std::uint32_t flags = ORVO_FLAG_PRIOR_MEDIUM)
      : lib_(lib) {
    std::vector<std::uint8_t> image = image_of(desc);
    ORVORtInitExtend extend{};
    ret = lib.init(&handle, image.data(), std::uint32_t(image.size()), flags, &extend);
  }
  ~Session() {
    if (ret >= 0) lib_.destroy(handle);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int set_floats(std::uint32_t index, std::vector<float> values) {
    ORVOInput in{};
    in.index = index;
    in.buf = values.data();
    in.size = std::uint32_t(values.size() * sizeof(float));
    in.type = ORVO_TYPE_FLOAT32;
    in.fmt = ORVO_TENSOR_NHWC;
    return lib_.inputs_set(handle, 1, &in);
  }
  int run() {
    ORVORtRunExtend extend{};
    return lib_.run(handle, &extend);
  }
  // Gets output `index`, copies its float32 values and releases it.
  std::vector<float> output(std::uint32_t index, std::size_t count) {
    ORVOOutput out{};
    out.want_float = 1;
    out.index = index;
    ORVOOutputExtend extend{};
    EXPECT_EQ(lib_.outputs_get(handle, 1, &out, &extend), 0);
    std::vector<float> values(count);
    if (out.buf && out.size >= count * sizeof(float)) {
      std::memcpy(values.data(), out.buf, count * sizeof(float));
    }
    EXPECT_EQ(lib_.outputs_release(handle, 1, &out), 0);
    return values;
  }
  template <typename Record>
  int query(int cmd, Record& record) {
    return lib_.query(handle, cmd, &record, sizeof record);
  }

  orvo_handle_t handle = 0;
  int ret = 0;

 private:
  Library& lib_;
};

}  // namespace simrt_test
