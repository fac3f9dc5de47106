// orvo_query: every command, record sizes as given by the caller, and performance figures.
#include "simrt_fixture.h"

namespace simrt_test {
namespace {

// Input 0 "image" is uint8 NHWC 1x2x3x4 with two dynamic shapes, and input 1 "mask" is 24 int16
// values with a stated size. Output "copy" has 24 dims, and output 1 takes its dims from input 0
// with layout 0. options is passed through to description.
json two_by_two_model(json options = json::object()) {
  json in = input("image", {1, 2, 3, 4}, ORVO_TYPE_UINT8, ORVO_TENSOR_NHWC);
  in["dynamic_shapes"] = {{1, 2, 3, 4}, {1, 5, 6, 4}};
  json in2 = input("mask", {24}, ORVO_TYPE_INT16, ORVO_TENSOR_UNDEFINED);
  in2["size"] = 1000;  // reported as the model says
  return description(json::array({in, in2}),
                     json::array({{{"name", "copy"}, {"dims", {24}}, {"input", 1}},
                                  {{"dims", {2, 3, 4}}, {"dims_from_input", 0}, {"layout", 0}}}),
                     options);
}

TEST(SimrtQuery, CountsAndTensorAttributes) {
  Library lib;
  Session s(lib, two_by_two_model());
  ASSERT_EQ(s.ret, 0);
  ORVOInputOutputNum num{};
  ASSERT_EQ(s.query(ORVO_QUERY_IN_OUT_NUM, num), 0);
  EXPECT_EQ(num.n_input, 2u);
  EXPECT_EQ(num.n_output, 2u);

  ORVORtTensorAttr attr{};
  attr.index = 0;
  ASSERT_EQ(s.query(ORVO_QUERY_INPUT_ATTR, attr), 0);
  EXPECT_EQ(attr.index, 0u);
  EXPECT_EQ(attr.n_dims, 4u);
  // dims holds more entries than n_dims, and the fifth entry shows the unused ones are zero.
  EXPECT_EQ(std::vector<std::uint32_t>(attr.dims, attr.dims + 5),
            (std::vector<std::uint32_t>{1, 2, 3, 4, 0}));
  EXPECT_STREQ(attr.name, "image");
  // 1 * 2 * 3 * 4 = 24 elements, and at one byte each for uint8 the size is also 24.
  EXPECT_EQ(attr.n_elems, 24u);
  EXPECT_EQ(attr.size, 24u);
  EXPECT_EQ(attr.fmt, ORVO_TENSOR_NHWC);
  EXPECT_EQ(attr.type, ORVO_TYPE_UINT8);
  // The strides 2 and 3 equal the H and W dims of the NHWC shape 1x2x3x4.
  EXPECT_EQ(attr.h_stride, 2u);
  EXPECT_EQ(attr.w_stride, 3u);

  attr.index = 1;
  ASSERT_EQ(s.query(ORVO_QUERY_INPUT_ATTR, attr), 0);
  // 1000 comes from the description's "size" key, not from 24 int16 elements (48 bytes).
  EXPECT_EQ(attr.size, 1000u);
  EXPECT_EQ(attr.fmt, ORVO_TENSOR_UNDEFINED);
  EXPECT_EQ(attr.type, ORVO_TYPE_INT16);

  attr.index = 0;
  ASSERT_EQ(s.query(ORVO_QUERY_OUTPUT_ATTR, attr), 0);
  EXPECT_STREQ(attr.name, "copy");
  EXPECT_EQ(attr.n_dims, 1u);
  EXPECT_EQ(attr.size, 96u);  // float32
  EXPECT_EQ(attr.type, ORVO_TYPE_FLOAT32);
  attr.index = 1;
  ASSERT_EQ(s.query(ORVO_QUERY_OUTPUT_ATTR, attr), 0);
  // Output 1 has no name in the description, and it is reported as "output1".
  EXPECT_STREQ(attr.name, "output1");
  EXPECT_EQ(attr.n_dims, 4u);
  EXPECT_EQ(attr.fmt, ORVO_TENSOR_NCHW);

  // Index 2 is one past both the input count and the output count.
  for (int cmd : {ORVO_QUERY_INPUT_ATTR, ORVO_QUERY_OUTPUT_ATTR}) {
    attr.index = 2;
    EXPECT_EQ(s.query(cmd, attr), ORVO_ERR_PARAM_INVALID) << cmd;
  }
}

TEST(SimrtQuery, AttributeQueriesWriteNoMoreThanTheRecordSizeGiven) {
  Library lib;
  Session s(lib, two_by_two_model());
  // An older 360-byte record inside a larger buffer: the bytes after it stay as they were.
  ORVORtTensorAttr attr;
  // Filling with 0xAB before the call makes any byte the query writes visible.
  std::memset(&attr, 0xAB, sizeof attr);
  attr.index = 0;
  ASSERT_EQ(lib.query(s.handle, ORVO_QUERY_INPUT_ATTR, &attr, sizeof(ORVOTensorAttr)), 0);
  EXPECT_EQ(attr.n_dims, 4u);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&attr);
  // Every byte past the older record's size must still hold the fill.
  for (std::size_t i = sizeof(ORVOTensorAttr); i < sizeof attr; ++i) EXPECT_EQ(bytes[i], 0xAB);

  // The older record is the prefix of the newer one.
  ORVORtTensorAttr newer{};
  ASSERT_EQ(s.query(ORVO_QUERY_INPUT_ATTR, newer), 0);
  // The full-size query of the same input matches the shorter result over the whole older record,
  // byte for byte.
  EXPECT_EQ(std::memcmp(&newer, &attr, sizeof(ORVOTensorAttr)), 0);
  EXPECT_EQ(newer.w_stride, 3u);

  // Each size is below the record its command needs; for example, 7 is one byte short of the
  // 8-byte count record and 359 is one byte short of the 360-byte older attribute record.
  const struct {
    int cmd;
    std::uint32_t size;
  } too_small[] = {{ORVO_QUERY_IN_OUT_NUM, 7},
                   {ORVO_QUERY_INPUT_ATTR, 359},
                   {ORVO_QUERY_OUTPUT_ATTR, 100},
                   {ORVO_QUERY_PERF_DETAIL, 15},
                   {ORVO_QUERY_PERF_RUN, 4},
                   {ORVO_QUERY_SDK_VERSION, 511},
                   {ORVO_QUERY_INPUT_DYNAMIC_RANGE, 33039}};
  // The buffer is large enough for every command listed, so only the stated size can make these
  // calls fail.
  std::vector<std::uint8_t> buffer(sizeof(ORVOInputRange), 0);
  for (const auto& c : too_small) {
    EXPECT_EQ(lib.query(s.handle, c.cmd, buffer.data(), c.size), ORVO_ERR_PARAM_INVALID) << c.cmd;
  }
  // Commands outside the handled set, including gaps between handled values and -1, are refused
  // even with a full-size buffer.
  for (int cmd : {6, 7, 12, 14, 15, 16, -1}) {
    EXPECT_EQ(lib.query(s.handle, cmd, buffer.data(), std::uint32_t(buffer.size())),
              ORVO_ERR_PARAM_INVALID)
        << cmd;
  }
  // A null buffer is refused even when the size is right.
  EXPECT_EQ(lib.query(s.handle, ORVO_QUERY_IN_OUT_NUM, nullptr, 8), ORVO_ERR_PARAM_INVALID);
}

TEST(SimrtQuery, DynamicRangeListsTheShapesOfADynamicInputOnly) {
  Library lib;
  Session s(lib, two_by_two_model());
  auto range = std::make_unique<ORVOInputRange>();
  // The memset leaves index at 0, so the query asks about "image", the dynamic input.
  std::memset(range.get(), 0, sizeof *range);
  ASSERT_EQ(s.query(ORVO_QUERY_INPUT_DYNAMIC_RANGE, *range), 0);
  EXPECT_EQ(range->shape_number, 2u);
  EXPECT_EQ(range->n_dims, 4u);
  EXPECT_EQ(range->fmt, ORVO_TENSOR_NHWC);
  EXPECT_STREQ(range->name, "image");
  // dyn_range[dimension][shape]
  EXPECT_EQ(range->dyn_range[1][0], 2u);
  // Shape 1 is {1, 5, 6, 4}, so its dims 1 to 3 are 5, 6 and 4.
  EXPECT_EQ(range->dyn_range[1][1], 5u);
  EXPECT_EQ(range->dyn_range[2][1], 6u);
  EXPECT_EQ(range->dyn_range[3][1], 4u);

  range->index = 1;  // a static input
  // A static input gives ORVO_ERR_FAIL, which tells it apart from the out-of-range index below
  // that gives ORVO_ERR_PARAM_INVALID.
  EXPECT_EQ(s.query(ORVO_QUERY_INPUT_DYNAMIC_RANGE, *range), ORVO_ERR_FAIL);
  range->index = 2;
  EXPECT_EQ(s.query(ORVO_QUERY_INPUT_DYNAMIC_RANGE, *range), ORVO_ERR_PARAM_INVALID);
}

TEST(SimrtQuery, SdkVersionFillsBothFieldsAndAFullFieldHasNoNul) {
  Library lib;
  // 256 characters fill drv_version with no room for a NUL, so it is compared with an explicit
  // length rather than as a C string.
  const std::string full(256, '9');
  Session s(lib, affine_model(4, 1, 0, {{"api_version", "1.4.9"}, {"drv_version", full}}));
  ORVOSDKVersion version;
  // The 0x55 fill shows which bytes the query writes and which it clears.
  std::memset(&version, 0x55, sizeof version);
  ASSERT_EQ(s.query(ORVO_QUERY_SDK_VERSION, version), 0);
  EXPECT_STREQ(version.api_version, "1.4.9");
  // "1.4.9" is five characters with its NUL at index 5, so index 6 shows the clearing goes past
  // the terminator.
  EXPECT_EQ(version.api_version[6], 0);  // the rest of the field is cleared
  EXPECT_EQ(std::string(version.drv_version, 256), full);

  Session defaults(lib, affine_model());
  ASSERT_EQ(defaults.query(ORVO_QUERY_SDK_VERSION, version), 0);
  EXPECT_STREQ(version.api_version, "1.6.0");
  EXPECT_STREQ(version.drv_version, "0.9.6");
}

TEST(SimrtQuery, PerfDetailOnlyForAContextCollectingIt) {
  Library lib;
  const json options = {{"perf_detail", "layer 0: 12us\n"}};
  Session plain(lib, affine_model(4, 1, 0, options));
  Session collecting(lib, affine_model(4, 1, 0, options),
                     ORVO_FLAG_PRIOR_MEDIUM | ORVO_FLAG_COLLECT_PERF_MASK);
  ORVOPerfDetail detail{};
  ASSERT_EQ(plain.query(ORVO_QUERY_PERF_DETAIL, detail), 0);
  // Without ORVO_FLAG_COLLECT_PERF_MASK the length is 0, but the pointer is still not null.
  EXPECT_EQ(detail.data_len, 0u);
  ASSERT_NE(detail.perf_data, nullptr);
  ASSERT_EQ(collecting.query(ORVO_QUERY_PERF_DETAIL, detail), 0);
  EXPECT_EQ(std::string(detail.perf_data, detail.data_len), "layer 0: 12us\n");

  Session odd(lib, affine_model(4, 1, 0, {{"perf_detail", "abc"}, {"perf_detail_len", 2}}),
              ORVO_FLAG_COLLECT_PERF_MASK);
  ASSERT_EQ(odd.query(ORVO_QUERY_PERF_DETAIL, detail), 0);
  // A perf_detail_len of 2 sets data_len, while the text keeps all of "abc" and its NUL.
  EXPECT_EQ(detail.data_len, 2u);
  EXPECT_STREQ(detail.perf_data, "abc");
  Session longer(lib, affine_model(4, 1, 0, {{"perf_detail", "ab"}, {"perf_detail_len", 6}}),
                 ORVO_FLAG_COLLECT_PERF_MASK);
  ASSERT_EQ(longer.query(ORVO_QUERY_PERF_DETAIL, detail), 0);
  ASSERT_EQ(detail.data_len, 6u);
  // A perf_detail_len of 6, longer than "ab", gives a buffer whose bytes past the text are zero.
  EXPECT_EQ(std::string(detail.perf_data, 6), std::string("ab\0\0\0\0", 6));  // readable
  Session null(lib, affine_model(4, 1, 0, {{"perf_detail_null", true}, {"perf_detail_len", 5}}),
               ORVO_FLAG_COLLECT_PERF_MASK);
  ASSERT_EQ(null.query(ORVO_QUERY_PERF_DETAIL, detail), 0);
  // perf_detail_null gives a null pointer alongside a non-zero length of 5.
  EXPECT_EQ(detail.perf_data, nullptr);
  EXPECT_EQ(detail.data_len, 5u);
}

TEST(SimrtQuery, PerfRunReportsTheLastRunsDurationOrTheModelsFigure) {
  Library lib;
  Session s(lib, affine_model(4, 1, 0, {{"run_sleep_ms", 20}}));
  // Starting at -1 shows that a 0 result was written by the query.
  ORVOPerfRun perf{-1};
  ASSERT_EQ(s.query(ORVO_QUERY_PERF_RUN, perf), 0);
  EXPECT_EQ(perf.run_duration, 0);  // no run yet
  ASSERT_EQ(s.set_floats(0, {1, 2, 3, 4}), 0);
  ASSERT_EQ(s.run(), 0);
  ASSERT_EQ(s.query(ORVO_QUERY_PERF_RUN, perf), 0);
  EXPECT_GE(perf.run_duration, 20000);  // microseconds, at least the sleep

  Session fixed(lib, affine_model(4, 1, 0, {{"run_duration", 1234}}));
  ASSERT_EQ(fixed.query(ORVO_QUERY_PERF_RUN, perf), 0);
  // The model's run_duration figure is reported even though this context never ran.
  EXPECT_EQ(perf.run_duration, 1234);
}

}  // namespace
}  // namespace simrt_test
