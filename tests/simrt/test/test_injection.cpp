// Failure injection: chosen result codes, with or without the work being done.
#include <functional>

#include "simrt_fixture.h"

namespace simrt_test {
namespace {

// A context whose input is set and which has run once, so every call can do its work.
struct Ready {
  // Builds a two-element affine model with scale 1 and bias 0, so each output value equals the
  // input value set. The fail map becomes the description's "fail" option. `lib` is declared
  // before `s`, so the reference is bound before the Session uses it.
  Ready(Library& lib, json fail) : lib(lib), s(lib, affine_model(2, 1, 0, {{"fail", fail}})) {}
  // Sets input 0 to {3, 4} and runs once, so a later get or release has a result to work on.
  // Return codes are ignored because only the function under test carries a code in each case.
  void prepare() {
    // Injected failures may hit these too; they go straight through the C functions.
    float values[2] = {3, 4};
    // Size 8 is two float32 values, which matches the model's single input of two elements.
    ORVOInput in{0, values, 8, 0, ORVO_TYPE_FLOAT32, ORVO_TENSOR_NHWC};
    lib.inputs_set(s.handle, 1, &in);
    ORVORtRunExtend extend{};
    lib.run(s.handle, &extend);
  }
  Library& lib;
  Session s;
};

// Each case builds a fresh context whose fail map names only its own function. Every other call in
// the case then behaves normally, and any effect the injected call should have skipped would show
// up in those calls.
TEST(SimrtInjection, ANegativeCodeIsReturnedAndNothingIsDone) {
  Library lib;
  LogFile log;
  const struct {
    const char* fn;
    int code;
    std::function<int(Ready&)> call;
  } cases[] = {
      {"orvo_query", -99,
       [](Ready& r) {
         // Both counts start at 7, so a record still reading 7 afterwards shows that the failed
         // query wrote nothing.
         ORVOInputOutputNum num{7, 7};
         const int ret = r.s.query(ORVO_QUERY_IN_OUT_NUM, num);
         EXPECT_EQ(num.n_input, 7u);
         return ret;
       }},
      {"orvo_inputs_set", -8,
       [](Ready& r) {
         const int ret = r.s.set_floats(0, {1, 2});
         ORVORtRunExtend extend{};
         // The refused set must not have stored the input, so run still finds input 0 missing.
         EXPECT_EQ(r.lib.run(r.s.handle, &extend), ORVO_ERR_INPUT_INVALID);  // nothing taken
         return ret;
       }},
      {"orvo_run", -20,
       [](Ready& r) {
         r.s.set_floats(0, {1, 2});
         ORVORtRunExtend extend{};
         const int ret = r.lib.run(r.s.handle, &extend);
         // The record was zeroed and stays 0, which shows no frame was counted.
         EXPECT_EQ(extend.frame_id, 0u);
         return ret;
       }},
      {"orvo_outputs_get", -9,
       [](Ready& r) {
         r.prepare();
         ORVOOutput out{};
         const int ret = r.lib.outputs_get(r.s.handle, 1, &out, nullptr);
         // On an injected failure no buffer is handed out, so `out.buf` keeps its zero.
         EXPECT_EQ(out.buf, nullptr);
         return ret;
       }},
      {"orvo_outputs_release", -1,
       [](Ready& r) {
         r.prepare();
         ORVOOutput out{};
         // Only orvo_outputs_release has a code in this case, so this get succeeds and gives
         // release a real output to refuse.
         EXPECT_EQ(r.lib.outputs_get(r.s.handle, 1, &out, nullptr), 0);
         return r.lib.outputs_release(r.s.handle, 1, &out);
       }},
      {"orvo_set_core_mask", -3, [](Ready& r) { return r.lib.set_core_mask(r.s.handle, 1); }},
      {"orvo_set_input_shapes", -5,
       [](Ready& r) {
         ORVORtTensorAttr attr{};
         return r.lib.set_input_shapes(r.s.handle, 1, &attr);
       }},
      {"orvo_destroy", -7,
       [](Ready& r) {
         // After the injected failure the context must survive; because `s.ret` is still 0, the
         // Session destructor destroys it when the case ends.
         const int ret = r.lib.destroy(r.s.handle);
         ORVOInputOutputNum num{};
         EXPECT_EQ(r.s.query(ORVO_QUERY_IN_OUT_NUM, num), 0);  // still alive
         return ret;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fn);
    // Creating the LogFile before any Ready makes ORVO_SIMRT_LOG exist before the library's first
    // call. Log lines collect across the cases, so only the last call of the function is checked.
    Ready r(lib, {{c.fn, c.code}});
    ASSERT_EQ(r.s.ret, 0);
    EXPECT_EQ(c.call(r), c.code);
    EXPECT_EQ(log.calls(c.fn).back()["injected"], true);
  }
}

// With a non-negative code the call first does its full work and only then returns the chosen code
// in place of its own success result.
TEST(SimrtInjection, ANonNegativeCodeIsReturnedAfterTheWork) {
  Library lib;
  Ready r(lib, {{"orvo_inputs_set", 3},
                {"orvo_run", 1},
                {"orvo_outputs_get", 2},
                {"orvo_outputs_release", 5},
                {"orvo_query", 4},
                {"orvo_set_core_mask", 6}});
  EXPECT_EQ(r.s.set_floats(0, {1, 2}), 3);
  ORVORtRunExtend extend{};
  EXPECT_EQ(r.lib.run(r.s.handle, &extend), 1);
  // A frame id of 1 shows the run really happened despite returning 1.
  EXPECT_EQ(extend.frame_id, 1u);
  ORVOOutput out{};
  ASSERT_EQ(r.lib.outputs_get(r.s.handle, 1, &out, nullptr), 2);
  float first;
  std::memcpy(&first, out.buf, 4);
  // Input {1, 2} with scale 1 and bias 0 gives 1 as the first output value, so get returned real
  // data along with code 2.
  EXPECT_EQ(first, 1.0f);
  EXPECT_EQ(r.lib.outputs_release(r.s.handle, 1, &out), 5);
  ORVOInputOutputNum num{};
  EXPECT_EQ(r.s.query(ORVO_QUERY_IN_OUT_NUM, num), 4);
  // The record is filled in even though the query returns 4.
  EXPECT_EQ(num.n_output, 1u);
  // Mask 1 lies within the default three cores, so the call succeeds and the chosen code 6 comes
  // back.
  EXPECT_EQ(r.lib.set_core_mask(r.s.handle, 1), 6);
  // A real failure of the call still wins over the chosen success code.
  EXPECT_EQ(r.lib.set_core_mask(r.s.handle, 8), ORVO_ERR_PARAM_INVALID);
}

TEST(SimrtInjection, CodesPerQueryCommandAndInSequence) {
  Library lib;
  // The command-specific key applies only to the dynamic-range queries below. The plain orvo_query
  // code covers every other command.
  Ready r(lib, {{"orvo_query", -1}, {"orvo_query:13", json::array({0, -30, 2})}});
  auto range = std::make_unique<ORVOInputRange>();
  std::memset(range.get(), 0, sizeof *range);
  // The model has no dynamic shapes, so the query's own answer is -1: the first code (0) lets it.
  EXPECT_EQ(r.s.query(ORVO_QUERY_INPUT_DYNAMIC_RANGE, *range), ORVO_ERR_FAIL);
  EXPECT_EQ(r.s.query(ORVO_QUERY_INPUT_DYNAMIC_RANGE, *range), -30);
  EXPECT_EQ(r.s.query(ORVO_QUERY_INPUT_DYNAMIC_RANGE, *range), ORVO_ERR_FAIL);
  ORVOSDKVersion version{};
  // The SDK version command has no key of its own, so it falls back to the function-wide -1.
  EXPECT_EQ(r.s.query(ORVO_QUERY_SDK_VERSION, version), -1);  // the command-wide code

  // The same sequence is used here, but this input lists a dynamic shape, so the query itself
  // succeeds and each code comes back unchanged.
  json dynamic = affine_model(2, 1, 0, {{"fail", {{"orvo_query:13", {0, -30, 2}}}}});
  dynamic["inputs"][0]["dynamic_shapes"] = {{2}};
  Session s(lib, dynamic);
  EXPECT_EQ(s.query(ORVO_QUERY_INPUT_DYNAMIC_RANGE, *range), 0);
  EXPECT_EQ(s.query(ORVO_QUERY_INPUT_DYNAMIC_RANGE, *range), -30);
  EXPECT_EQ(s.query(ORVO_QUERY_INPUT_DYNAMIC_RANGE, *range), 2);
  // A fourth call is past the end of the sequence, so the final 2 is reused.
  EXPECT_EQ(s.query(ORVO_QUERY_INPUT_DYNAMIC_RANGE, *range), 2);  // the last code repeats
}

TEST(SimrtInjection, ContextCreationCodes) {
  Library lib;
  // A negative init code creates no context, so the caller's handle keeps its sentinel value 5.
  for (int code : {-6, -99}) {
    std::vector<std::uint8_t> image =
        image_of(affine_model(2, 1, 0, {{"fail", {{"orvo_init", code}}}}));
    orvo_handle_t handle = 5;
    EXPECT_EQ(lib.init(&handle, image.data(), std::uint32_t(image.size()), 1, nullptr), code);
    EXPECT_EQ(handle, 5u);
  }
  // A positive init code still creates a context and returns 7. That is why destroy must succeed
  // on the handle it wrote.
  std::vector<std::uint8_t> image = image_of(affine_model(2, 1, 0, {{"fail", {{"orvo_init", 7}}}}));
  orvo_handle_t handle = 0;
  ASSERT_EQ(lib.init(&handle, image.data(), std::uint32_t(image.size()), 1, nullptr), 7);
  EXPECT_EQ(lib.destroy(handle), 0);

  // The fail map keys init and init2 separately. `image` is reused below to show that a code for
  // orvo_init2 leaves orvo_init alone.
  image = image_of(affine_model(2, 1, 0, {{"fail", {{"orvo_init2", -10}}}}));
  std::uint64_t handle2 = 0;
  EXPECT_EQ(lib.init2(&handle2, image.data(), std::uint32_t(image.size()), 1, nullptr), -10);
  // orvo_init is not affected by a code for orvo_init2.
  ASSERT_EQ(lib.init(&handle, image.data(), std::uint32_t(image.size()), 1, nullptr), 0);
  lib.destroy(handle);
}

// affine_model leaves npu_cores at three, so every mask made only of bits 0 to 2 is accepted,
// including 0. Bit 3 (8) or anything wider is refused.
TEST(SimrtCoreMask, AcceptsMasksWithinTheModelsCores) {
  Library lib;
  LogFile log;
  Session three(lib, affine_model());
  for (std::uint32_t mask : {0u, 1u, 2u, 4u, 3u, 7u}) {
    EXPECT_EQ(lib.set_core_mask(three.handle, mask), 0) << mask;
  }
  EXPECT_EQ(lib.set_core_mask(three.handle, 8), ORVO_ERR_PARAM_INVALID);
  EXPECT_EQ(lib.set_core_mask(three.handle, 0xFFFF), ORVO_ERR_PARAM_INVALID);
  // With two cores only bits 0 and 1 are valid: 4 is refused and 3 is accepted.
  Session two(lib, affine_model(4, 1, 0, {{"npu_cores", 2}}));
  EXPECT_EQ(lib.set_core_mask(two.handle, 4), ORVO_ERR_PARAM_INVALID);
  EXPECT_EQ(lib.set_core_mask(two.handle, 3), 0);
  // Only the accepted call with mask 3 is checked, as the last logged orvo_set_core_mask entry.
  EXPECT_EQ(log.calls("orvo_set_core_mask").back()["core_mask"], 3);
}

}  // namespace
}  // namespace simrt_test
