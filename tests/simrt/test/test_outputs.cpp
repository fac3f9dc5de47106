// orvo_outputs_get and orvo_outputs_release: buffers the library owns, and odd buffers on demand.
#include "simrt_fixture.h"

namespace simrt_test {
namespace {

// Builds a model with one 2-float input "x" and two affine outputs: output 0 scales by 2 and
// output 1 adds 10, so the input {1, 2} gives {2, 4} and {11, 12}. Each caller object is merged
// over its output's defaults by json::update, so a key given there replaces or adds to them.
json two_outputs(json first = json::object(), json second = json::object()) {
  json a = {{"dims", {2}}, {"op", "affine"}, {"scale", 2}};
  json b = {{"dims", {2}}, {"op", "affine"}, {"bias", 10}};
  a.update(first);
  b.update(second);
  return description(json::array({input("x", {2})}), json::array({a, b}));
}

// Holds the return code of one outputs_get call beside the two records it filled, so a test can
// check both after a single call.
struct Fetched {
  int ret;
  ORVOOutput outs[2];
};

// Asks for outputs 0 and 1 as floats in one outputs_get call. The prealloc value is copied into
// each record's is_prealloc, and its default 0 leaves the buffers to the library. The zeroed
// extend record lives only for this call.
Fetched fetch(Library& lib, Session& s, std::uint8_t prealloc = 0) {
  Fetched f{};
  for (std::uint32_t i = 0; i < 2; ++i) {
    f.outs[i].want_float = 1;
    f.outs[i].is_prealloc = prealloc;
    f.outs[i].index = i;
  }
  ORVOOutputExtend extend{};
  f.ret = lib.outputs_get(s.handle, 2, f.outs, &extend);
  return f;
}

// Copies count floats out of the output buffer into a vector so EXPECT_EQ can compare values.
// out.buf must hold at least count * 4 bytes.
std::vector<float> floats(const ORVOOutput& out, std::size_t count) {
  std::vector<float> v(count);
  std::memcpy(v.data(), out.buf, count * sizeof(float));
  return v;
}

TEST(SimrtOutputs, HandsOutFreshBuffersUntilReleasedAndReportsBadReleases) {
  Library lib;
  Session s(lib, two_outputs());
  Fetched early = fetch(lib, s);
  EXPECT_EQ(early.ret, ORVO_ERR_FAIL);  // nothing has run yet

  ASSERT_EQ(s.set_floats(0, {1, 2}), 0);
  ASSERT_EQ(s.run(), 0);
  // Two fetches after one run each get their own buffer, which the EXPECT_NE below checks.
  Fetched a = fetch(lib, s);
  Fetched b = fetch(lib, s);
  ASSERT_EQ(a.ret, 0);
  ASSERT_EQ(b.ret, 0);
  EXPECT_EQ(a.outs[0].size, 8u);  // bytes of float32 values
  EXPECT_EQ(floats(a.outs[0], 2), (std::vector<float>{2, 4}));
  EXPECT_EQ(floats(a.outs[1], 2), (std::vector<float>{11, 12}));
  EXPECT_NE(a.outs[0].buf, b.outs[0].buf);

  // The first release succeeds; after it the same pointers count as unknown to the context.
  EXPECT_EQ(lib.outputs_release(s.handle, 2, a.outs), 0);
  EXPECT_EQ(lib.outputs_release(s.handle, 2, a.outs), ORVO_ERR_PARAM_INVALID);  // twice
  float foreign[2];
  // mixed keeps b's first buffer but points its second record at a local array the library never
  // handed out.
  ORVOOutput mixed[2] = {b.outs[0], b.outs[1]};
  mixed[1].buf = foreign;
  EXPECT_EQ(lib.outputs_release(s.handle, 2, mixed), ORVO_ERR_PARAM_INVALID);
  // The known buffer of that call was freed all the same; only the other one is left.
  EXPECT_EQ(lib.outputs_release(s.handle, 1, &b.outs[0]), ORVO_ERR_PARAM_INVALID);
  // b's second buffer was not in the failed call, so releasing it alone still succeeds.
  EXPECT_EQ(lib.outputs_release(s.handle, 1, &b.outs[1]), 0);

  // Buffers of one context are foreign to another.
  Session other(lib, two_outputs());
  // c is fetched from s, not from other, so its buffers belong to s.
  Fetched c = fetch(lib, s);
  ASSERT_EQ(c.ret, 0);
  EXPECT_EQ(lib.outputs_release(other.handle, 2, c.outs), ORVO_ERR_PARAM_INVALID);
  // Left unreleased: destroy frees them.
}

TEST(SimrtOutputs, RefusesBadRequests) {
  Library lib;
  Session s(lib, two_outputs());
  ASSERT_EQ(s.set_floats(0, {1, 2}), 0);
  ASSERT_EQ(s.run(), 0);
  // Zeroing leaves every record asking for index 0 with want_float and is_prealloc at 0, unless a
  // line below changes it.
  ORVOOutput outs[3] = {};
  outs[1].index = 1;
  outs[2].index = 1;
  EXPECT_EQ(lib.outputs_get(s.handle, 3, outs, nullptr), ORVO_ERR_PARAM_INVALID);  // index twice
  // Index 2 is past the last output of a model with two outputs.
  outs[0].index = 2;
  EXPECT_EQ(lib.outputs_get(s.handle, 1, outs, nullptr), ORVO_ERR_PARAM_INVALID);
  // A count of zero is refused, and so, on the next line, is a null record array.
  EXPECT_EQ(lib.outputs_get(s.handle, 0, outs, nullptr), ORVO_ERR_PARAM_INVALID);
  EXPECT_EQ(lib.outputs_get(s.handle, 1, nullptr, nullptr), ORVO_ERR_PARAM_INVALID);
  outs[0].index = 1;  // one output of two may be asked for alone
  ASSERT_EQ(lib.outputs_get(s.handle, 1, outs, nullptr), 0);
  // Output 1 is the input {1, 2} plus bias 10, and the null extend pointer is accepted.
  EXPECT_EQ(floats(outs[0], 2), (std::vector<float>{11, 12}));
  EXPECT_EQ(lib.outputs_release(s.handle, 1, outs), 0);
}

TEST(SimrtOutputs, PreallocatedBuffersAreFilledAndNeverFreed) {
  Library lib;
  Session s(lib, two_outputs());
  ASSERT_EQ(s.set_floats(0, {1, 2}), 0);
  ASSERT_EQ(s.run(), 0);
  float mine[2][2] = {};
  Fetched f{};
  for (std::uint32_t i = 0; i < 2; ++i) {
    // Each record is marked preallocated and points at its own row of mine with 8 bytes, room for
    // exactly two floats, so the library writes into the caller's memory.
    f.outs[i] = {1, 1, i, mine[i], 8};
  }
  ASSERT_EQ(lib.outputs_get(s.handle, 2, f.outs, nullptr), 0);
  EXPECT_EQ(f.outs[0].buf, mine[0]);
  // The second value of output 1 is 2 + 10 = 12, found directly in the caller's array.
  EXPECT_EQ(mine[1][1], 12.0f);
  // Releasing caller-owned buffers is accepted without error.
  EXPECT_EQ(lib.outputs_release(s.handle, 2, f.outs), 0);
  f.outs[1].size = 7;  // too small for two floats
  // A caller buffer that is too short fails the whole call with ORVO_ERR_OUTPUT_INVALID, not with
  // a parameter error.
  EXPECT_EQ(lib.outputs_get(s.handle, 2, f.outs, nullptr), ORVO_ERR_OUTPUT_INVALID);
}

TEST(SimrtOutputs, NullShortAndLongBuffersOnDemand) {
  Library lib;
  // Output 0 is set to give a null buffer, and output 1 reports 5 bytes although its data is two
  // floats.
  Session s(lib, two_outputs({{"null_buffer", true}}, {{"reported_size", 5}}));
  ASSERT_EQ(s.set_floats(0, {1, 2}), 0);
  ASSERT_EQ(s.run(), 0);
  Fetched f = fetch(lib, s);
  ASSERT_EQ(f.ret, 0);
  // The null buffer still reports the full 8-byte size.
  EXPECT_EQ(f.outs[0].buf, nullptr);
  EXPECT_EQ(f.outs[0].size, 8u);
  ASSERT_NE(f.outs[1].buf, nullptr);
  EXPECT_EQ(f.outs[1].size, 5u);
  float first;
  // Only the first float is read, because the reported 5 bytes cover one whole float and one byte
  // of the next.
  std::memcpy(&first, f.outs[1].buf, 4);
  EXPECT_EQ(first, 11.0f);
  EXPECT_EQ(lib.outputs_release(s.handle, 2, f.outs), 0);  // a null buffer is ignored

  // Here output 1 reports 12 bytes for 8 bytes of data, and the checks below look at the 4 extra
  // bytes.
  Session wide(lib, two_outputs(json::object(), {{"reported_size", 12}}));
  ASSERT_EQ(wide.set_floats(0, {1, 2}), 0);
  ASSERT_EQ(wide.run(), 0);
  Fetched w = fetch(lib, wide);
  ASSERT_EQ(w.ret, 0);
  EXPECT_EQ(w.outs[1].size, 12u);
  EXPECT_EQ(floats(w.outs[1], 2), (std::vector<float>{11, 12}));
  // tail starts just after the two floats, at byte 8. Its first and last bytes are 0xFF, so the
  // extra bytes are filled rather than left zero.
  const auto* tail = static_cast<const std::uint8_t*>(w.outs[1].buf) + 8;
  EXPECT_EQ(tail[0], 0xFF);
  EXPECT_EQ(tail[3], 0xFF);
  EXPECT_EQ(lib.outputs_release(wide.handle, 2, w.outs), 0);
}

TEST(SimrtOutputs, NoWorkModelLendsOneFilledBufferPerOutputAndCountsItsReleases) {
  Library lib;
  LogFile log;
  json desc = two_outputs(json::object(), {{"reported_size", 12}});
  // no_work is set on the description itself, so every context built from desc, other included,
  // gets it.
  desc["no_work"] = true;
  Session s(lib, desc);
  // Inputs are still checked, and logged byte for byte, though never kept.
  float three[3] = {1, 2, 3};
  // Three floats where the model takes two make this input invalid, even though no_work never
  // keeps inputs.
  ORVOInput wrong{};
  wrong.buf = three;
  wrong.size = sizeof three;
  wrong.fmt = ORVO_TENSOR_NHWC;
  EXPECT_EQ(lib.inputs_set(s.handle, 1, &wrong), ORVO_ERR_INPUT_INVALID);
  ASSERT_EQ(s.set_floats(0, {1, 2}), 0);
  // back() takes the most recent orvo_inputs_set entry, the accepted call, whose 8 bytes are
  // logged as hex.
  EXPECT_EQ(log.calls("orvo_inputs_set").back()["inputs"][0]["hex"], "0000803f00000040");
  ASSERT_EQ(s.run(), 0);

  Fetched a = fetch(lib, s);
  Fetched b = fetch(lib, s);
  ASSERT_EQ(a.ret, 0);
  ASSERT_EQ(b.ret, 0);
  // Under no_work both fetches get the same pointer for each output, while the two outputs still
  // have different buffers.
  EXPECT_EQ(a.outs[0].buf, b.outs[0].buf);
  EXPECT_NE(a.outs[0].buf, a.outs[1].buf);
  // The values are zeros, not the affine results, since the inputs were not kept.
  EXPECT_EQ(floats(b.outs[0], 2), (std::vector<float>{0, 0}));
  EXPECT_EQ(b.outs[1].size, 12u);
  EXPECT_EQ(floats(b.outs[1], 2), (std::vector<float>{0, 0}));
  // Byte 11 is the last of the 12 reported bytes, and it holds 0xFF like the extra bytes of the
  // wide case.
  EXPECT_EQ(static_cast<const std::uint8_t*>(b.outs[1].buf)[11], 0xFF);

  // Two hand-outs take two releases; a third is one too many.
  EXPECT_EQ(lib.outputs_release(s.handle, 2, a.outs), 0);
  EXPECT_EQ(lib.outputs_release(s.handle, 2, b.outs), 0);
  // The shared buffers were handed out twice and released twice, so a third release has no
  // hand-out left to match.
  EXPECT_EQ(lib.outputs_release(s.handle, 2, a.outs), ORVO_ERR_PARAM_INVALID);

  // Another context of the same model does not know them.
  Session other(lib, desc);
  ASSERT_EQ(other.set_floats(0, {1, 2}), 0);
  ASSERT_EQ(other.run(), 0);
  // c is fetched from s again, so other refuses its buffers while s, the context that lent them,
  // accepts them.
  Fetched c = fetch(lib, s);
  ASSERT_EQ(c.ret, 0);
  EXPECT_EQ(lib.outputs_release(other.handle, 2, c.outs), ORVO_ERR_PARAM_INVALID);
  EXPECT_EQ(lib.outputs_release(s.handle, 2, c.outs), 0);
}

}  // namespace
}  // namespace simrt_test
