// Context creation, handles and destruction, the builds' exports and unloading.
#include <cstdio>

#include "simrt_fixture.h"

namespace simrt_test {
namespace {

// Two live contexts from the same library give handles above the 32-bit range that differ from
// each other.
TEST(SimrtLifecycle, HandlesAreAbove32BitsDistinctAndDieWithDestroy) {
  Library lib;
  Session a(lib, affine_model());
  Session b(lib, affine_model());
  ASSERT_EQ(a.ret, 0);
  ASSERT_EQ(b.ret, 0);
  EXPECT_GT(a.handle, 0xFFFFFFFFull);
  EXPECT_NE(a.handle, b.handle);

  ORVOInputOutputNum num{};
  // A handle cut to its low 32 bits is not a context.
  EXPECT_EQ(lib.query(a.handle & 0xFFFFFFFFull, ORVO_QUERY_IN_OUT_NUM, &num, sizeof num),
            ORVO_ERR_CTX_INVALID);
  EXPECT_EQ(lib.destroy(b.handle), 0);
  // A second destroy of the same handle is refused.
  EXPECT_EQ(lib.destroy(b.handle), ORVO_ERR_CTX_INVALID);
  EXPECT_EQ(b.query(ORVO_QUERY_IN_OUT_NUM, num), ORVO_ERR_CTX_INVALID);
  // Marking `b` as failed keeps the Session destructor from destroying it again.
  b.ret = -1;  // already destroyed
  // Destroying b leaves a untouched.
  EXPECT_EQ(a.query(ORVO_QUERY_IN_OUT_NUM, num), 0);
}

TEST(SimrtLifecycle, EveryFunctionRefusesADeadHandle) {
  Library lib;
  orvo_handle_t dead;
  {
    Session s(lib, affine_model());
    dead = s.handle;
  }
  ORVOInputOutputNum num{};
  float value = 1.0f;
  ORVOInput in{0, &value, 4, 0, ORVO_TYPE_FLOAT32, ORVO_TENSOR_NHWC};
  ORVORtRunExtend run{};
  ORVOOutput out{};
  ORVOOutputExtend out_ext{};
  ORVORtTensorAttr attr{};
  // A dead handle, zero, and an arbitrary value that was never issued must all be rejected by
  // every entry point.
  for (orvo_handle_t handle : {dead, orvo_handle_t(0), orvo_handle_t(12345)}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(lib.query(handle, ORVO_QUERY_IN_OUT_NUM, &num, sizeof num), ORVO_ERR_CTX_INVALID);
    EXPECT_EQ(lib.inputs_set(handle, 1, &in), ORVO_ERR_CTX_INVALID);
    EXPECT_EQ(lib.run(handle, &run), ORVO_ERR_CTX_INVALID);
    EXPECT_EQ(lib.outputs_get(handle, 1, &out, &out_ext), ORVO_ERR_CTX_INVALID);
    EXPECT_EQ(lib.outputs_release(handle, 1, &out), ORVO_ERR_CTX_INVALID);
    EXPECT_EQ(lib.set_core_mask(handle, 1), ORVO_ERR_CTX_INVALID);
    EXPECT_EQ(lib.set_input_shapes(handle, 1, &attr), ORVO_ERR_CTX_INVALID);
    EXPECT_EQ(lib.destroy(handle), ORVO_ERR_CTX_INVALID);
  }
}

TEST(SimrtLifecycle, RefusesWhatIsNotAValidModel) {
  Library lib;
  std::vector<std::uint8_t> truncated = image_of(affine_model());
  // Removing the last three bytes leaves a container the loader must refuse.
  truncated.resize(truncated.size() - 3);
  json bad_op = affine_model();
  bad_op["outputs"][0]["op"] = "divide";
  json bad_operand = affine_model();
  bad_operand["outputs"][0]["input"] = 3;
  json count_mismatch = affine_model();
  count_mismatch["outputs"][0]["dims"] = {5};
  json wrong_format = affine_model();
  wrong_format["format"] = "something-else";
  json bad_type = affine_model();
  bad_type["inputs"][0]["type"] = 10;
  json misspelt = affine_model();
  // An unknown top-level key refuses the model instead of being ignored.
  misspelt["run_sleep"] = 100;
  json misspelt_output = affine_model();
  misspelt_output["outputs"][0]["nul_buffer"] = true;
  // A fail entry naming no runtime function also refuses the model.
  json unknown_fail = affine_model(4, 1, 0, {{"fail", {{"orvo_runn", -1}}}});

  const struct {
    const char* what;
    std::vector<std::uint8_t> data;
  } cases[] = {
      {"raw description, no container", std::vector<std::uint8_t>(8, 'x')},
      {"truncated container", truncated},
      {"export section not JSON", image_of_text("not json")},
      {"unknown op", image_of(bad_op)},
      {"operand out of range", image_of(bad_operand)},
      {"element counts differ", image_of(count_mismatch)},
      {"other format", image_of(wrong_format)},
      {"unknown type code", image_of(bad_type)},
      {"misspelt option", image_of(misspelt)},
      {"misspelt output key", image_of(misspelt_output)},
      {"failure for no function", image_of(unknown_fail)},
  };
  LogFile log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    orvo_handle_t handle = 77;
    std::vector<std::uint8_t> data = c.data;
    EXPECT_EQ(lib.init(&handle, data.data(), std::uint32_t(data.size()), 1, nullptr),
              ORVO_ERR_MODEL_INVALID);
    // A refused init leaves the caller's handle at its sentinel value.
    EXPECT_EQ(handle, 77u);  // nothing written
  }
  // Every refused init logs an "error" entry with the reason.
  for (const json& call : log.calls("orvo_init")) EXPECT_TRUE(call.contains("error"));

  std::vector<std::uint8_t> good = image_of(affine_model());
  // A null handle pointer and a null model are parameter errors, checked apart from model
  // validity.
  EXPECT_EQ(lib.init(nullptr, good.data(), std::uint32_t(good.size()), 1, nullptr),
            ORVO_ERR_PARAM_INVALID);
  orvo_handle_t handle = 0;
  EXPECT_EQ(lib.init(&handle, nullptr, 0, 1, nullptr), ORVO_ERR_PARAM_INVALID);
}

TEST(SimrtLifecycle, ReadsTheDescriptionFromEveryContainerVersion) {
  Library lib;
  // The export section is found in each of the container versions 0 to 3; the input's six elements
  // prove the description was read.
  for (std::uint64_t version : {0, 1, 2, 3}) {
    SCOPED_TRACE(version);
    std::vector<std::uint8_t> image = image_of(affine_model(6), version);
    orvo_handle_t handle = 0;
    ASSERT_EQ(lib.init(&handle, image.data(), std::uint32_t(image.size()), 1, nullptr), 0);
    ORVOTensorAttr attr{};
    EXPECT_EQ(lib.query(handle, ORVO_QUERY_INPUT_ATTR, &attr, sizeof attr), 0);
    EXPECT_EQ(attr.dims[0], 6u);
    lib.destroy(handle);
  }
}

TEST(SimrtLifecycle, LoadsAModelFileByPathWithTheLoadInNpuFlag) {
  Library lib;
  LogFile log;
  char path[] = "/tmp/simrt_model_XXXXXX";
  const int fd = mkstemp(path);
  std::vector<std::uint8_t> image = image_of(affine_model(3));
  // The image is written to a temporary file whose path becomes the model argument.
  ASSERT_EQ(write(fd, image.data(), image.size()), ssize_t(image.size()));
  close(fd);

  const std::uint32_t flags = ORVO_FLAG_PRIOR_MEDIUM | ORVO_FLAG_LOAD_MODEL_IN_NPU;
  // The size passed covers only the path's characters, so the library must not rely on a
  // terminator.
  std::string text = path;  // handed over without its NUL
  orvo_handle_t handle = 0;
  ASSERT_EQ(lib.init(&handle, text.data(), std::uint32_t(text.size()), flags, nullptr), 0);
  ORVOTensorAttr attr{};
  EXPECT_EQ(lib.query(handle, ORVO_QUERY_INPUT_ATTR, &attr, sizeof attr), 0);
  EXPECT_EQ(attr.dims[0], 3u);
  lib.destroy(handle);
  // The log records the path the model was read from.
  EXPECT_EQ(log.calls("orvo_init").at(0)["model_path"], text);

  unlink(path);
  // Once the file is removed, the same path no longer loads.
  EXPECT_EQ(lib.init(&handle, text.data(), std::uint32_t(text.size()), flags, nullptr),
            ORVO_ERR_MODEL_INVALID);
}

TEST(SimrtLifecycle, TheInitExtensionIsReadOnlyForTheNewerGeneration) {
  Library lib;
  LogFile log;
  std::vector<std::uint8_t> older = image_of(affine_model(4, 1, 0, {{"generation", "old"}}));
  // An older caller passes four arguments: whatever lies in the fifth must not be touched.
  auto* unmapped = reinterpret_cast<ORVORtInitExtend*>(std::uintptr_t(8));
  orvo_handle_t handle = 0;
  ASSERT_EQ(lib.init(&handle, older.data(), std::uint32_t(older.size()), 1, unmapped), 0);
  lib.destroy(handle);

  std::vector<std::uint8_t> newer = image_of(affine_model());
  ORVORtInitExtend extend{};
  extend.real_model_size = 99;
  // For the newer generation the extension is read, and its real_model_size shows up in the log.
  ASSERT_EQ(lib.init(&handle, newer.data(), std::uint32_t(newer.size()), 9, &extend), 0);
  lib.destroy(handle);

  std::vector<json> inits = log.calls("orvo_init");
  ASSERT_EQ(inits.size(), 2u);
  EXPECT_TRUE(inits[0]["extend"].is_null());
  EXPECT_EQ(inits[1]["extend"]["real_model_size"], 99);
  EXPECT_EQ(inits[1]["flags"], 9);
  // The logged ctx matches the handle written by the second init.
  EXPECT_EQ(inits[1]["ctx"], handle);
}

TEST(SimrtLifecycle, Init2TakesTheDeviceIdRecordOrNone) {
  Library lib;
  LogFile log;
  std::vector<std::uint8_t> image = image_of(affine_model(4, 1, 0, {{"generation", "old"}}));
  ORVOInitExtend extend{"board-7"};
  std::uint64_t handle = 0;
  // The device id record is read from init2's fifth argument, and the handle is still above 32
  // bits.
  ASSERT_EQ(lib.init2(&handle, image.data(), std::uint32_t(image.size()), 1, &extend), 0);
  EXPECT_GT(handle, 0xFFFFFFFFull);
  lib.destroy(handle);
  ASSERT_EQ(lib.init2(&handle, image.data(), std::uint32_t(image.size()), 1, nullptr), 0);
  lib.destroy(handle);
  std::vector<json> calls = log.calls("orvo_init2");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["device_id"], "board-7");
  // When no record is passed, the log holds a null device id.
  EXPECT_TRUE(calls[1]["device_id"].is_null());
}

TEST(SimrtLifecycle, EachBuildLacksExactlyItsFunction) {
  const struct {
    const char* path;
    const char* missing;
  } builds[] = {{SIMRT_LIBRARY, nullptr},
                {SIMRT_LIBRARY_NO_CORE_MASK, "orvo_set_core_mask"},
                {SIMRT_LIBRARY_NO_INPUT_SHAPES, "orvo_set_input_shapes"},
                {SIMRT_LIBRARY_NO_OUTPUTS_RELEASE, "orvo_outputs_release"}};
  const char* names[] = {"orvo_init",          "orvo_init2",
                         "orvo_destroy",       "orvo_query",
                         "orvo_inputs_set",    "orvo_run",
                         "orvo_outputs_get",   "orvo_outputs_release",
                         "orvo_set_core_mask", "orvo_set_input_shapes"};
  for (const auto& build : builds) {
    SCOPED_TRACE(build.path);
    void* handle = dlopen(build.path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    for (const char* name : names) {
      // Every name must be found unless it is the one function this build leaves out.
      const bool expected = !build.missing || std::strcmp(name, build.missing) != 0;
      EXPECT_EQ(dlsym(handle, name) != nullptr, expected) << name;
    }
    // Nothing but the runtime interface is exported.
    EXPECT_EQ(dlsym(handle, "_ZN6simrt13element_widthEi"), nullptr);
    dlclose(handle);
  }
}

TEST(SimrtLifecycle, UnloadsOnDlcloseEvenWithLiveContextsAndALog) {
  LogFile log;
  // The library is held through a pointer so it can be unloaded while the Session is still in
  // scope.
  auto lib = std::make_unique<Library>();
  Session s(*lib, affine_model());
  ASSERT_EQ(s.ret, 0);
  ASSERT_EQ(s.set_floats(0, {1, 2, 3, 4}), 0);
  ASSERT_EQ(s.run(), 0);
  // With ret below zero the Session destructor skips destroy, which would otherwise call into the
  // unloaded library.
  s.ret = -1;  // the context goes with the library
  // unload returns true only if a no-load dlopen finds the library gone, even though a context was
  // never destroyed.
  EXPECT_TRUE(lib->unload());
  // The log file is created by the library, so it exists with entries even after the library is
  // gone.
  EXPECT_FALSE(log.calls().empty());
}

}  // namespace
}  // namespace simrt_test
