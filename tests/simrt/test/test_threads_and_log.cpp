// Two contexts from two threads at once, and the call log.
#include <thread>

#include "simrt_fixture.h"

namespace simrt_test {
namespace {

TEST(SimrtThreads, RunsOfTwoContextsOverlapAndKeepTheirOwnResults) {
  Library lib;
  LogFile log;
  // Each run sleeps 300 ms, which leaves a wide window in which the two contexts' runs can
  // overlap.
  const json slow = {{"run_sleep_ms", 300}};
  Session a(lib, affine_model(2, 1, 0, slow));
  // Bias 100 gives b the results 101 and 102, which tell its outputs apart from a's.
  Session b(lib, affine_model(2, 1, 100, slow));
  ASSERT_EQ(a.set_floats(0, {1, 2}), 0);
  ASSERT_EQ(b.set_floats(0, {1, 2}), 0);

  // Runs the context twice; each pass fetches output 0 as floats, copies two values and releases
  // the buffer. Any failing call returns early and leaves out unchanged or stale, which the
  // EXPECT_EQ checks below catch.
  auto work = [&lib](Session* s, std::vector<float>* out) {
    for (int i = 0; i < 2; ++i) {
      ORVORtRunExtend extend{};
      if (lib.run(s->handle, &extend) != 0) return;
      ORVOOutput o{};
      o.want_float = 1;
      if (lib.outputs_get(s->handle, 1, &o, nullptr) != 0) return;
      out->assign(static_cast<float*>(o.buf), static_cast<float*>(o.buf) + 2);
      lib.outputs_release(s->handle, 1, &o);
    }
  };
  std::vector<float> out_a, out_b;
  std::thread ta(work, &a, &out_a);
  std::thread tb(work, &b, &out_b);
  ta.join();
  tb.join();
  EXPECT_EQ(out_a, (std::vector<float>{1, 2}));
  EXPECT_EQ(out_b, (std::vector<float>{101, 102}));

  // With a lock shared by contexts the runs would follow one another; each sleeps 300 ms, so
  // without one a run of each context is under way at the same moment.
  std::vector<json> runs = log.calls("orvo_run");
  // Two threads with two runs each give four orvo_run entries.
  ASSERT_EQ(runs.size(), 4u);
  bool overlap = false;
  for (const json& x : runs) {
    for (const json& y : runs) {
      if (x["ctx"] == y["ctx"]) continue;
      // Two runs overlap when each one starts before the other ends; pairs from the same context
      // are skipped.
      overlap = overlap || (x["start_ns"] < y["end_ns"] && y["start_ns"] < x["end_ns"]);
    }
  }
  EXPECT_TRUE(overlap);
}

TEST(SimrtThreads, DestroyWhileAnotherThreadWaitsOnTheContext) {
  Library lib;
  Session s(lib, affine_model(2, 1, 0, {{"run_sleep_ms", 100}}));
  ASSERT_EQ(s.set_floats(0, {1, 2}), 0);
  // Both results start at 1, a value the checks below never accept.
  int run_ret = 1;
  std::thread runner([&] {
    ORVORtRunExtend extend{};
    run_ret = lib.run(s.handle, &extend);
  });
  int destroy_ret = 1;
  std::thread destroyer([&] { destroy_ret = lib.destroy(s.handle); });
  runner.join();
  destroyer.join();
  s.ret = -1;
  EXPECT_EQ(destroy_ret, 0);
  // The run either finished before the destroy or found the context gone.
  EXPECT_TRUE(run_ret == 0 || run_ret == ORVO_ERR_CTX_INVALID) << run_ret;
  // A second destroy of the same handle reports ORVO_ERR_CTX_INVALID.
  EXPECT_EQ(lib.destroy(s.handle), ORVO_ERR_CTX_INVALID);
}

TEST(SimrtLog, OneLinePerCallWithTheExactInputBytes) {
  Library lib;
  LogFile log;
  {
    // The session lives only in this block, so its destruction, logged as orvo_destroy, happens
    // before the log is read.
    Session s(lib, affine_model(2));
    ASSERT_EQ(s.set_floats(0, {1.0f, -0.5f}), 0);
    ASSERT_EQ(lib.set_core_mask(s.handle, 2), 0);
    ORVOInputOutputNum num{};
    ASSERT_EQ(s.query(ORVO_QUERY_IN_OUT_NUM, num), 0);
    ASSERT_EQ(s.run(), 0);
  }
  std::vector<json> calls = log.calls();
  std::vector<std::string> fns;
  for (const json& c : calls) fns.push_back(c["fn"]);
  EXPECT_EQ(fns, (std::vector<std::string>{"orvo_init", "orvo_inputs_set", "orvo_set_core_mask",
                                           "orvo_query", "orvo_run", "orvo_destroy"}));
  // The handle logged by orvo_init must appear in every later entry, orvo_destroy included.
  const orvo_handle_t handle = calls[0]["ctx"];
  for (const json& c : calls) {
    EXPECT_EQ(c["ctx"], handle);
    EXPECT_EQ(c["ret"], 0);
    EXPECT_EQ(c["pid"], getpid());
  }
  const json& in = calls[1]["inputs"][0];
  EXPECT_EQ(in["hex"], "0000803f000000bf");  // 1.0f, -0.5f little-endian
  EXPECT_EQ(in["size"], 8);
  EXPECT_EQ(in["type"], ORVO_TYPE_FLOAT32);
  EXPECT_EQ(in["fmt"], ORVO_TENSOR_NHWC);
  EXPECT_EQ(calls[2]["core_mask"], 2);
  EXPECT_EQ(calls[3]["cmd"], ORVO_QUERY_IN_OUT_NUM);
  // 8 is the byte size of ORVOInputOutputNum that s.query passed.
  EXPECT_EQ(calls[3]["size"], 8);
  // The first run of the context is logged with frame 1.
  EXPECT_EQ(calls[4]["frame_id"], 1);
}

TEST(SimrtLog, LargeInputsKeepOnlyTheirDigestAndNoVariableMeansNoFile) {
  Library lib;
  const std::uint32_t n = 1u << 20;  // n + 1 floats: just over the 4 MiB logged as hex
  // (n + 1) * 4 = 4,194,308 bytes, which is 4 bytes past 4 MiB.
  json desc = affine_model(n + 1);
  std::string path;
  {
    LogFile log;
    path = log.path();
    Session s(lib, desc);
    std::vector<float> values(n + 1, 0.25f);
    ASSERT_EQ(s.set_floats(0, values), 0);
    const json in = log.calls("orvo_inputs_set").at(0)["inputs"][0];
    EXPECT_FALSE(in.contains("hex"));
    // The digest is logged as 16 hex characters, which is 64 bits.
    EXPECT_EQ(in["fnv1a64"].get<std::string>().size(), 16u);
    // A buffer with a different last byte has another digest.
    values.back() = 0.5f;
    ASSERT_EQ(s.set_floats(0, values), 0);
    EXPECT_NE(log.calls("orvo_inputs_set").at(1)["inputs"][0]["fnv1a64"], in["fnv1a64"]);
  }
  Session quiet(lib, affine_model());
  // The LogFile has gone out of scope, and a new session creates no file at its old path.
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace simrt_test
