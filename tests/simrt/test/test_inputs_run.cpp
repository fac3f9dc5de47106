// orvo_inputs_set, orvo_set_input_shapes and orvo_run: validation, copies, computation, frames.
#include "simrt_fixture.h"

namespace simrt_test {
namespace {

// Builds an ORVOInput field by field; pass_through defaults to 0, meaning the bytes are converted
// from the sent type.
ORVOInput make_input(std::uint32_t index, void* buf, std::uint32_t size, int type, int fmt,
                     std::uint8_t pass_through = 0) {
  ORVOInput in{};
  in.index = index;
  in.buf = buf;
  in.size = size;
  in.type = type;
  in.fmt = fmt;
  in.pass_through = pass_through;
  return in;
}

// Each single-input case is checked against the model's element count, type and layout. A set that
// the checks accept is sized as element count times the width of the type it is sent in.
TEST(SimrtInputs, RefusesInputsThatDoNotFitTheModel) {
  Library lib;
  // Input 0: 2x2 uint8 NHWC; input 1: 3 int16, layout undefined; input 2: 2 floats, NC1HWC2.
  Session s(lib, description(json::array({input("a", {1, 2, 2, 1}, ORVO_TYPE_UINT8),
                                          input("b", {3}, ORVO_TYPE_INT16, ORVO_TENSOR_UNDEFINED),
                                          input("c", {2}, ORVO_TYPE_FLOAT32, ORVO_TENSOR_NC1HWC2)}),
                             json::array({{{"dims", {3}}, {"input", 1}}})));
  ASSERT_EQ(s.ret, 0);
  // Zeroed scratch bytes, larger than the 16 the biggest case needs.
  std::uint8_t bytes[64] = {};
  const struct {
    const char* what;
    ORVOInput in;
    int expected;
  } cases[] = {
      {"fits", make_input(0, bytes, 4, ORVO_TYPE_UINT8, ORVO_TENSOR_NHWC), 0},
      {"another type, sized by it", make_input(0, bytes, 16, ORVO_TYPE_FLOAT32, ORVO_TENSOR_NCHW),
       0},
      {"size off by one", make_input(0, bytes, 5, ORVO_TYPE_UINT8, ORVO_TENSOR_NHWC), -8},
      {"size of the model type, not the sent one",
       make_input(0, bytes, 4, ORVO_TYPE_INT16, ORVO_TENSOR_NHWC), -8},
      {"unknown type code", make_input(0, bytes, 4, 10, ORVO_TENSOR_NHWC), -8},
      {"negative type code", make_input(0, bytes, 4, -1, ORVO_TENSOR_NHWC), -8},
      {"unknown layout code", make_input(0, bytes, 4, ORVO_TYPE_UINT8, 4), -8},
      {"undefined layout for an NHWC input",
       make_input(0, bytes, 4, ORVO_TYPE_UINT8, ORVO_TENSOR_UNDEFINED), -8},
      {"undefined layout for an undefined input",
       make_input(1, bytes, 6, ORVO_TYPE_INT16, ORVO_TENSOR_UNDEFINED), 0},
      {"NHWC for an undefined input", make_input(1, bytes, 6, ORVO_TYPE_INT16, ORVO_TENSOR_NHWC),
       0},
      {"NC1HWC2 input takes only its own layout",
       make_input(2, bytes, 8, ORVO_TYPE_FLOAT32, ORVO_TENSOR_NCHW), -8},
      {"NC1HWC2 in its own layout", make_input(2, bytes, 8, ORVO_TYPE_FLOAT32, ORVO_TENSOR_NC1HWC2),
       0},
      {"index out of range", make_input(3, bytes, 4, ORVO_TYPE_UINT8, ORVO_TENSOR_NHWC), -8},
      {"null buffer", make_input(0, nullptr, 4, ORVO_TYPE_UINT8, ORVO_TENSOR_NHWC), -8},
      {"pass-through in the model's type", make_input(0, bytes, 4, 3, ORVO_TENSOR_NHWC, 1), 0},
      {"pass-through in another type",
       make_input(0, bytes, 16, ORVO_TYPE_FLOAT32, ORVO_TENSOR_NHWC, 1), -8},
  };
  // Each case copies its record, so no case sees changes made by an earlier one.
  for (const auto& c : cases) {
    ORVOInput in = c.in;
    EXPECT_EQ(lib.inputs_set(s.handle, 1, &in), c.expected) << c.what;
  }
  ORVOInput twice[2] = {make_input(1, bytes, 6, ORVO_TYPE_INT16, ORVO_TENSOR_UNDEFINED),
                        make_input(1, bytes, 6, ORVO_TYPE_INT16, ORVO_TENSOR_UNDEFINED)};
  // The same index twice in one call is refused as a whole.
  EXPECT_EQ(lib.inputs_set(s.handle, 2, twice), ORVO_ERR_INPUT_INVALID);
  // A count of 0 and a null array are parameter errors, not input errors.
  EXPECT_EQ(lib.inputs_set(s.handle, 0, twice), ORVO_ERR_PARAM_INVALID);
  EXPECT_EQ(lib.inputs_set(s.handle, 1, nullptr), ORVO_ERR_PARAM_INVALID);
}

TEST(SimrtInputs, BytesAreCopiedDuringTheCallAndARefusedSetChangesNothing) {
  Library lib;
  Session s(lib, affine_model(2, 1.0f, 0.0f));
  std::vector<float> values = {1.5f, -2.0f};
  ORVOInput in = make_input(0, values.data(), 8, ORVO_TYPE_FLOAT32, ORVO_TENSOR_NHWC);
  ASSERT_EQ(lib.inputs_set(s.handle, 1, &in), 0);
  // Overwriting the caller's buffer right after a successful set must not change what the run
  // later reads.
  values = {99.0f, 99.0f};  // the caller reuses its buffer at once
  ORVOInput bad[2] = {make_input(0, values.data(), 8, ORVO_TYPE_FLOAT32, ORVO_TENSOR_NHWC),
                      make_input(5, values.data(), 8, ORVO_TYPE_FLOAT32, ORVO_TENSOR_NHWC)};
  // The first entry is valid but the second names index 5. The whole call is refused, and the
  // first entry's 99s must not replace the stored values.
  ASSERT_EQ(lib.inputs_set(s.handle, 2, bad), ORVO_ERR_INPUT_INVALID);
  ASSERT_EQ(s.run(), 0);
  // Scale 1 and bias 0 pass the first set's values straight through.
  EXPECT_EQ(s.output(0, 2), (std::vector<float>{1.5f, -2.0f}));
}

TEST(SimrtRun, ComputesEachOpFromEveryElementType) {
  Library lib;
  const std::int8_t i8[] = {-3, 7};
  const std::uint16_t f16[] = {0x3C00, 0xC500};  // 1.0, -5.0
  const std::uint8_t flags[] = {0, 1};
  const std::int64_t i64[] = {-4000000000LL, 5};
  Session s(lib,
            description(
                json::array({input("a", {2}, ORVO_TYPE_INT8), input("b", {2}, ORVO_TYPE_FLOAT16),
                             input("c", {2}, ORVO_TYPE_BOOL), input("d", {1, 2}, ORVO_TYPE_INT64)}),
                json::array(
                    {{{"dims", {2}}, {"op", "copy"}, {"input", 3}},
                     {{"dims", {2}}, {"op", "affine"}, {"input", 0}, {"scale", 0.5}, {"bias", -1}},
                     {{"dims", {2, 1}}, {"op", "sum"}, {"inputs", {0, 1, 2}}},
                     {{"dims", json::array()}, {"op", "const"}, {"value", 2.5}}})));
  ASSERT_EQ(s.ret, 0);
  // Byte sizes are two elements times each type's width: int8 1, float16 2, bool 1, int64 8.
  ORVOInput ins[4] = {
      make_input(0, const_cast<std::int8_t*>(i8), 2, ORVO_TYPE_INT8, ORVO_TENSOR_NHWC),
      make_input(1, const_cast<std::uint16_t*>(f16), 4, ORVO_TYPE_FLOAT16, ORVO_TENSOR_NHWC),
      make_input(2, const_cast<std::uint8_t*>(flags), 2, ORVO_TYPE_BOOL, ORVO_TENSOR_NHWC),
      make_input(3, const_cast<std::int64_t*>(i64), 16, ORVO_TYPE_INT64, ORVO_TENSOR_NHWC)};
  ASSERT_EQ(lib.inputs_set(s.handle, 4, ins), 0);
  ASSERT_EQ(s.run(), 0);
  // Output 0 copies the int64 input: -4000000000 and 5 as floats.
  EXPECT_EQ(s.output(0, 2), (std::vector<float>{-4e9f, 5.0f}));
  // Output 1 is affine over the int8 input: -3*0.5-1 = -2.5 and 7*0.5-1 = 2.5.
  EXPECT_EQ(s.output(1, 2), (std::vector<float>{-2.5f, 2.5f}));
  // Output 2 sums inputs 0, 1 and 2 element by element: -3+1+0 = -2 and 7-5+1 = 3. Dims {2, 1}
  // hold the same two elements.
  EXPECT_EQ(s.output(2, 2), (std::vector<float>{-2.0f, 3.0f}));
  // A const output with no dimensions has element count 1 and holds its value 2.5.
  EXPECT_EQ(s.output(3, 1), (std::vector<float>{2.5f}));
}

TEST(SimrtRun, NeedsEveryInputAndCountsFramesUp) {
  Library lib;
  Session s(lib, affine_model());
  ORVORtRunExtend extend{};
  // A run with no input set is refused, and it does not count a frame, since the loop below starts
  // at 1.
  EXPECT_EQ(lib.run(s.handle, &extend), ORVO_ERR_INPUT_INVALID);
  ASSERT_EQ(s.set_floats(0, {1, 2, 3, 4}), 0);
  for (std::uint64_t frame = 1; frame <= 3; ++frame) {
    // The record is cleared before each run, so each frame id is one the library wrote.
    extend = {};
    ASSERT_EQ(lib.run(s.handle, &extend), 0);
    EXPECT_EQ(extend.frame_id, frame);
  }
  ORVOOutput out{};
  out.want_float = 1;
  ORVOOutputExtend out_extend{};
  ASSERT_EQ(lib.outputs_get(s.handle, 1, &out, &out_extend), 0);
  // The output is tagged with the latest run's frame id, 3.
  EXPECT_EQ(out_extend.frame_id, 3u);
  EXPECT_EQ(lib.outputs_release(s.handle, 1, &out), 0);
  EXPECT_EQ(lib.run(s.handle, nullptr), 0);  // no record: nothing written

  // Frames count per context.
  Session other(lib, affine_model());
  ASSERT_EQ(other.set_floats(0, {1, 2, 3, 4}), 0);
  extend = {};
  ASSERT_EQ(lib.run(other.handle, &extend), 0);
  // A new context starts its own count at 1, whatever the first context reached.
  EXPECT_EQ(extend.frame_id, 1u);
}

TEST(SimrtRun, AModelWithoutFrameIdsNeverWritesOne) {
  Library lib;
  Session s(lib, affine_model(4, 1, 0, {{"frame_id", false}}));
  ASSERT_EQ(s.set_floats(0, {1, 2, 3, 4}), 0);
  ORVORtRunExtend extend{};
  // The record is preset to 42; the value surviving the run shows the library never wrote it.
  extend.frame_id = 42;
  ASSERT_EQ(lib.run(s.handle, &extend), 0);
  EXPECT_EQ(extend.frame_id, 42u);
  ORVOOutput out{};
  ORVOOutputExtend out_extend{};
  ASSERT_EQ(lib.outputs_get(s.handle, 1, &out, &out_extend), 0);
  // The output extension reports frame 0 when the model has frame ids turned off.
  EXPECT_EQ(out_extend.frame_id, 0u);
  lib.outputs_release(s.handle, 1, &out);
}

TEST(SimrtRun, OlderGenerationTouchesOnlyTheFrameIdOfItsRunRecord) {
  Library lib;
  LogFile log;
  Session s(lib, affine_model(4, 1, 0, {{"generation", "old"}}));
  ASSERT_EQ(s.set_floats(0, {1, 2, 3, 4}), 0);
  // The older record is 8 bytes: place it last before a guard that must not change.
  struct {
    ORVORunExtend record;
    std::uint64_t guard;
  } older{{0}, 0x1122334455667788ull};
  ASSERT_EQ(lib.run_older(s.handle, &older.record), 0);
  EXPECT_EQ(older.record.frame_id, 1u);
  // The guard pattern surviving shows nothing was written past the 8-byte older record.
  EXPECT_EQ(older.guard, 0x1122334455667788ull);
  // The older generation logs no extension record for the run.
  EXPECT_TRUE(log.calls("orvo_run").at(0)["extend"].is_null());
}

TEST(SimrtRun, NoWorkModelRunsWithoutComputingAndHandsOutZeros) {
  Library lib;
  Session s(lib, affine_model(3, 2, 1, {{"no_work", true}}));
  ASSERT_EQ(s.set_floats(0, {1, 2, 3}), 0);
  ASSERT_EQ(s.run(), 0);
  // Without no_work, scale 2 and bias 1 would give 3, 5 and 7; here every value is 0.
  EXPECT_EQ(s.output(0, 3), (std::vector<float>{0, 0, 0}));
}

TEST(SimrtInputShapes, AcceptsOnlyListedShapesAndInputsFollowThem) {
  Library lib;
  json in = input("x", {1, 2, 2}, ORVO_TYPE_FLOAT32);
  // The model shape {1, 2, 2} has four elements, and {1, 3, 2} with six elements is the only other
  // accepted shape.
  in["dynamic_shapes"] = {{1, 2, 2}, {1, 3, 2}};
  Session s(
      lib,
      description(
          json::array({in}),
          json::array({{{"dims", {4}}, {"dims_from_input", 0}, {"op", "affine"}, {"scale", 10}}})));
  ASSERT_EQ(s.ret, 0);
  auto shapes = [&](std::vector<std::uint32_t> dims) {
    ORVORtTensorAttr attr{};
    attr.n_dims = std::uint32_t(dims.size());
    std::copy(dims.begin(), dims.end(), attr.dims);
    return lib.set_input_shapes(s.handle, 1, &attr);
  };
  // {1, 4, 2} is not a listed shape, and {1, 3} has the wrong rank.
  EXPECT_EQ(shapes({1, 4, 2}), ORVO_ERR_PARAM_INVALID);
  EXPECT_EQ(shapes({1, 3}), ORVO_ERR_PARAM_INVALID);
  ORVORtTensorAttr two[2] = {};
  // Two shape records for a one-input model are refused, as is a null array.
  EXPECT_EQ(lib.set_input_shapes(s.handle, 2, two), ORVO_ERR_PARAM_INVALID);
  EXPECT_EQ(lib.set_input_shapes(s.handle, 1, nullptr), ORVO_ERR_PARAM_INVALID);

  ASSERT_EQ(s.set_floats(0, {1, 2, 3, 4}), 0);
  ASSERT_EQ(shapes({1, 3, 2}), 0);
  // The bytes set for the old shape no longer fit: the input must be set again.
  ORVORtRunExtend extend{};
  // The stored 16 bytes no longer match the 24 bytes the new shape needs, so run refuses until the
  // input is set again.
  EXPECT_EQ(lib.run(s.handle, &extend), ORVO_ERR_INPUT_INVALID);
  // The input is now sized by the new shape, so four floats are refused and six are accepted.
  EXPECT_EQ(s.set_floats(0, {1, 2, 3, 4}), ORVO_ERR_INPUT_INVALID);
  ASSERT_EQ(s.set_floats(0, {1, 2, 3, 4, 5, 6}), 0);
  ASSERT_EQ(s.run(), 0);

  ORVOTensorAttr attr{};
  ASSERT_EQ(s.query(ORVO_QUERY_OUTPUT_ATTR, attr), 0);
  EXPECT_EQ(std::vector<std::uint32_t>(attr.dims, attr.dims + attr.n_dims),
            (std::vector<std::uint32_t>{1, 3, 2}));
  // Scale 10 with no bias maps 1 to 6 onto 10 to 60.
  EXPECT_EQ(s.output(0, 6), (std::vector<float>{10, 20, 30, 40, 50, 60}));
  // The input attribute keeps the model's own shape.
  ASSERT_EQ(s.query(ORVO_QUERY_INPUT_ATTR, attr), 0);
  EXPECT_EQ(attr.dims[1], 2u);

  Session fixed(lib, affine_model());
  ORVORtTensorAttr same{};
  same.n_dims = 1;
  same.dims[0] = 4;
  // A model without dynamic shapes refuses any shape change, even its own shape {4}.
  EXPECT_EQ(lib.set_input_shapes(fixed.handle, 1, &same), ORVO_ERR_PARAM_INVALID);
}

}  // namespace
}  // namespace simrt_test
