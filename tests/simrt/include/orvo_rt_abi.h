// The C interface of the NPU runtime library as the simulated runtime implements it: codes, the
// fourteen records exchanged with callers, and the function types of the binding table.
//
// Layouts are those of a 64-bit (LP64) process with natural alignment; every size and offset is
// checked below, one static_assert per line, so the Python-side records can be compared with them.
#pragma once

#include <cstddef>
#include <cstdint>

// Every offset asserted below assumes 8-byte pointers; on a 32-bit build the records would shift,
// so the build stops here instead.
static_assert(sizeof(void*) == 8, "the runtime records are laid out for 64-bit processes");

extern "C" {

// The context handle: c_ulonglong on a 64-bit interpreter.
typedef std::uint64_t orvo_handle_t;

// Limits.
#define ORVO_MAX_DIMS 16
#define ORVO_MAX_NUM_CHANNEL 15
#define ORVO_MAX_NAME_LEN 256
// 16 dimensions times 512 shapes times 4 bytes make the 32768-byte dyn_range array of
// ORVOInputRange.
#define ORVO_MAX_DYNAMIC_SHAPE_NUM 512

// Query commands of orvo_query.
enum {
  // A command is passed as cmd to orvo_query_fn along with an untyped info pointer and a size; the
  // record comments below name the command each record belongs to.
  ORVO_QUERY_IN_OUT_NUM = 0,
  ORVO_QUERY_INPUT_ATTR = 1,
  ORVO_QUERY_OUTPUT_ATTR = 2,
  ORVO_QUERY_PERF_DETAIL = 3,
  ORVO_QUERY_PERF_RUN = 4,
  ORVO_QUERY_SDK_VERSION = 5,
  ORVO_QUERY_MEM_SIZE = 6,
  ORVO_QUERY_CUSTOM_STRING = 7,
  ORVO_QUERY_NATIVE_INPUT_ATTR = 8,
  ORVO_QUERY_NATIVE_OUTPUT_ATTR = 9,
  ORVO_QUERY_NATIVE_NHWC_INPUT_ATTR = 10,
  ORVO_QUERY_NATIVE_NHWC_OUTPUT_ATTR = 11,
  ORVO_QUERY_DEVICE_MEM_INFO = 12,
  ORVO_QUERY_INPUT_DYNAMIC_RANGE = 13,
  ORVO_QUERY_CURRENT_INPUT_ATTR = 14,
  ORVO_QUERY_CURRENT_OUTPUT_ATTR = 15,
};

// Result codes: 0 and above is success.
enum {
  // Codes run from 0 down to -14 without gaps.
  ORVO_SUCC = 0,
  ORVO_ERR_FAIL = -1,
  ORVO_ERR_TIMEOUT = -2,
  ORVO_ERR_DEVICE_UNAVAILABLE = -3,
  ORVO_ERR_MALLOC_FAIL = -4,
  ORVO_ERR_PARAM_INVALID = -5,
  ORVO_ERR_MODEL_INVALID = -6,
  ORVO_ERR_CTX_INVALID = -7,
  ORVO_ERR_INPUT_INVALID = -8,
  ORVO_ERR_OUTPUT_INVALID = -9,
  ORVO_ERR_DEVICE_UNMATCH = -10,
  ORVO_ERR_INCOMPATILE_PRE_COMPILE_MODEL = -11,
  ORVO_ERR_INCOMPATILE_OPTIMIZATION_LEVEL_VERSION = -12,
  ORVO_ERR_TARGET_PLATFORM_UNMATCH = -13,
  ORVO_ERR_NON_PRE_COMPILED_MODEL_ON_MINI_DRIVER = -14,
};

// Init flags; the priority is a value in the two lowest bits.
#define ORVO_FLAG_PRIOR_HIGH 0x0u
#define ORVO_FLAG_PRIOR_MEDIUM 0x1u
#define ORVO_FLAG_PRIOR_LOW 0x2u
// From here on, each flag is a single bit of its own and can be OR-ed with a priority.
#define ORVO_FLAG_ASYNC_MASK 0x4u
#define ORVO_FLAG_COLLECT_PERF_MASK 0x8u
#define ORVO_FLAG_LOAD_MODEL_IN_NPU 0x10u
// The private flags take the top four bits, well away from the public ones.
#define ORVO_FLAG_PRIV_DUMP_NEED_QUANT 0x10000000u
#define ORVO_FLAG_PRIV_DUMP_FEATURE 0x20000000u
#define ORVO_FLAG_PRIV_ORVO_PRECOMPILE_MASK 0x40000000u
#define ORVO_FLAG_PRIV_COLLECT_MEMPROFILE_MASK 0x80000000u

// Tensor layouts.
enum {
  ORVO_TENSOR_NCHW = 0,
  ORVO_TENSOR_NHWC = 1,
  ORVO_TENSOR_NC1HWC2 = 2,
  ORVO_TENSOR_UNDEFINED = 3,
};

// Element types, in the order of the callers' dtype table.
enum {
  // These numbers index the callers' dtype table, so inserting a value would shift every later
  // type.
  ORVO_TYPE_FLOAT32 = 0,
  ORVO_TYPE_FLOAT16 = 1,
  ORVO_TYPE_INT8 = 2,
  ORVO_TYPE_UINT8 = 3,
  ORVO_TYPE_INT16 = 4,
  ORVO_TYPE_UINT16 = 5,
  ORVO_TYPE_INT32 = 6,
  ORVO_TYPE_UINT32 = 7,
  ORVO_TYPE_INT64 = 8,
  ORVO_TYPE_BOOL = 9,
};

// Core masks.
#define ORVO_NPU_CORE_AUTO 0x0u
#define ORVO_NPU_CORE_0 0x1u
#define ORVO_NPU_CORE_1 0x2u
#define ORVO_NPU_CORE_2 0x4u

// 1. Extension record of orvo_init2 (older interface).
typedef struct ORVOInitExtend {
  const char* device_id;
} ORVOInitExtend;

// 2. Extension record of orvo_init (newer interface).
typedef struct ORVORtInitExtend {
  // The 8-byte handle is followed by two 32-bit fields filling offsets 8 to 15 with no padding,
  // then 128 reserved bytes: 144 in all.
  orvo_handle_t orvo_context;
  std::int32_t real_model_offset;
  std::uint32_t real_model_size;
  std::uint8_t reserved[128];
} ORVORtInitExtend;

// 3. One input buffer of orvo_inputs_set.
typedef struct ORVOInput {
  // index at 0 is followed by 4 padding bytes so that buf sits on 8. pass_through at 20 is
  // followed by 3 padding bytes before type at 24.
  std::uint32_t index;
  void* buf;
  std::uint32_t size;
  std::uint8_t pass_through;
  std::int32_t type;
  std::int32_t fmt;
} ORVOInput;

// 4. Run extension of the older interface.
typedef struct ORVORunExtend {
  orvo_handle_t frame_id;
} ORVORunExtend;

// 5. Run extension of the newer interface.
typedef struct ORVORtRunExtend {
  // Three 32-bit fields after the 8-byte frame_id end at 20, and the record is padded to 24 so
  // frame_id stays 8-aligned in arrays.
  orvo_handle_t frame_id;
  std::int32_t non_block;
  std::int32_t timeout_ms;
  std::int32_t fence_fd;
} ORVORtRunExtend;

// 6. Extension record of orvo_outputs_get.
typedef struct ORVOOutputExtend {
  orvo_handle_t frame_id;
} ORVOOutputExtend;

// 7. One output of orvo_outputs_get and orvo_outputs_release.
typedef struct ORVOOutput {
  // The two one-byte flags share the first word with 2 padding bytes. Then come index at 4, buf at
  // 8 and size at 16, followed by 4 tail bytes up to 24.
  std::uint8_t want_float;
  std::uint8_t is_prealloc;
  std::uint32_t index;
  void* buf;
  std::uint32_t size;
} ORVOOutput;

// 8. ORVO_QUERY_IN_OUT_NUM.
typedef struct ORVOInputOutputNum {
  // Two 32-bit counts, 4-aligned, with no padding.
  std::uint32_t n_input;
  std::uint32_t n_output;
} ORVOInputOutputNum;

// 9. ORVO_QUERY_PERF_DETAIL.
typedef struct ORVOPerfDetail {
  // A pointer and a 64-bit length, 16 bytes with no padding.
  const char* perf_data;
  std::uint64_t data_len;
} ORVOPerfDetail;

// 10. ORVO_QUERY_PERF_RUN.
typedef struct ORVOPerfRun {
  std::int64_t run_duration;
} ORVOPerfRun;

// 11. ORVO_QUERY_INPUT_ATTR / ORVO_QUERY_OUTPUT_ATTR, older interface.
typedef struct ORVOTensorAttr {
  // dims and name are sized with literals equal to ORVO_MAX_DIMS and ORVO_MAX_NAME_LEN: 16 * 4
  // bytes from offset 8 end at 72, and the 256-byte name ends at 328.
  std::uint32_t index;
  std::uint32_t n_dims;
  std::uint32_t dims[16];
  char name[256];
  std::uint32_t n_elems;
  std::uint32_t size;
  std::int32_t fmt;
  std::int32_t type;
  std::int32_t qnt_type;
  // fl is one byte at 348 and zp follows at 352 after 3 padding bytes. With no 8-byte member the
  // record is 4-aligned, 360 bytes.
  std::int8_t fl;
  std::uint32_t zp;
  float scale;
} ORVOTensorAttr;

// 12. The same, newer interface: the older record is its prefix.
typedef struct ORVORtTensorAttr {
  // Every field up to scale repeats ORVOTensorAttr at the same offset, which the asserts check
  // field by field.
  std::uint32_t index;
  std::uint32_t n_dims;
  std::uint32_t dims[16];
  char name[256];
  std::uint32_t n_elems;
  std::uint32_t size;
  std::int32_t fmt;
  std::int32_t type;
  std::int32_t qnt_type;
  std::int8_t fl;
  std::uint32_t zp;
  float scale;
  // The added fields start at 360, the size of the older record. pass_through at 368 is followed
  // by 3 padding bytes before h_stride at 372, which brings the size to 376.
  std::uint32_t w_stride;
  std::uint32_t stride_with_stride;
  std::uint8_t pass_through;
  std::uint32_t h_stride;
} ORVORtTensorAttr;

// 13. ORVO_QUERY_INPUT_DYNAMIC_RANGE: dyn_range[dim][shape].
typedef struct ORVOInputRange {
  // name at 12 runs to 268, dyn_range runs 32768 bytes to 33036, and n_dims ends the record at
  // 33040 with no padding.
  std::uint32_t index;
  std::uint32_t shape_number;
  std::int32_t fmt;
  char name[ORVO_MAX_NAME_LEN];
  std::uint32_t dyn_range[ORVO_MAX_DIMS][ORVO_MAX_DYNAMIC_SHAPE_NUM];
  std::uint32_t n_dims;
} ORVOInputRange;

// 14. ORVO_QUERY_SDK_VERSION: two texts, NUL-terminated unless they fill the field.
typedef struct ORVOSDKVersion {
  // A text that fills its 256 bytes has no terminator, so a reader must stop at the field size
  // rather than search for a NUL.
  char api_version[256];
  char drv_version[256];
} ORVOSDKVersion;

// Function types of the binding table.
typedef int (*orvo_init_fn)(orvo_handle_t* context, void* model, std::uint32_t size,
                            std::uint32_t flags, ORVORtInitExtend* extend);
// Init comes in three forms: with the newer extension record, with no extension, and the
// orvo_init2 form taking the older ORVOInitExtend. Each takes the model as a pointer plus a 32-bit
// size.
typedef int (*orvo_init_older_fn)(orvo_handle_t* context, void* model, std::uint32_t size,
                                  std::uint32_t flags);
// context is spelled std::uint64_t here, which is the same type as orvo_handle_t.
typedef int (*orvo_init2_fn)(std::uint64_t* context, void* model, std::uint32_t size,
                             std::uint32_t flags, ORVOInitExtend* extend);
typedef int (*orvo_destroy_fn)(orvo_handle_t context);
// info is untyped, so nothing at compile time ties the record to cmd; size is the only length
// passed with it.
typedef int (*orvo_query_fn)(orvo_handle_t context, int cmd, void* info, std::uint32_t size);
typedef int (*orvo_inputs_set_fn)(orvo_handle_t context, std::uint32_t n_inputs, ORVOInput* inputs);
// The newer and older run forms differ only in their extension record.
typedef int (*orvo_run_fn)(orvo_handle_t context, ORVORtRunExtend* extend);
typedef int (*orvo_run_older_fn)(orvo_handle_t context, ORVORunExtend* extend);
// Get and release both take an array of n_outputs ORVOOutput records; only get takes an extension.
typedef int (*orvo_outputs_get_fn)(orvo_handle_t context, std::uint32_t n_outputs,
                                   ORVOOutput* outputs, ORVOOutputExtend* extend);
typedef int (*orvo_outputs_release_fn)(orvo_handle_t context, std::uint32_t n_outputs,
                                       ORVOOutput* outputs);
// Both take the context by value as std::uint64_t, the same type as orvo_handle_t.
typedef int (*orvo_set_core_mask_fn)(std::uint64_t context, std::uint32_t core_mask);
// Input shapes are passed as an array of n_inputs newer attribute records, 376 bytes apart.
typedef int (*orvo_set_input_shapes_fn)(std::uint64_t context, std::uint32_t n_inputs,
                                        ORVORtTensorAttr* attrs);

}  // extern "C"

// Sizes and offsets (LP64).
static_assert(sizeof(ORVOInitExtend) == 8, "ORVOInitExtend");
// Each assert stops the build if the compiler places a field differently from the LP64 numbers in
// the record comments.
static_assert(offsetof(ORVOInitExtend, device_id) == 0, "ORVOInitExtend.device_id");

// 144 = 8 + 4 + 4 + 128.
static_assert(sizeof(ORVORtInitExtend) == 144, "ORVORtInitExtend");
static_assert(offsetof(ORVORtInitExtend, orvo_context) == 0, "ORVORtInitExtend.orvo_context");
static_assert(offsetof(ORVORtInitExtend, real_model_offset) == 8, "real_model_offset");
static_assert(offsetof(ORVORtInitExtend, real_model_size) == 12, "real_model_size");
static_assert(offsetof(ORVORtInitExtend, reserved) == 16, "ORVORtInitExtend.reserved");

// 32 = index 4 + pad 4 + buf 8 + size 4 + pass_through 1 + pad 3 + type 4 + fmt 4.
static_assert(sizeof(ORVOInput) == 32, "ORVOInput");
static_assert(offsetof(ORVOInput, index) == 0, "ORVOInput.index");
static_assert(offsetof(ORVOInput, buf) == 8, "ORVOInput.buf");
static_assert(offsetof(ORVOInput, size) == 16, "ORVOInput.size");
static_assert(offsetof(ORVOInput, pass_through) == 20, "ORVOInput.pass_through");
static_assert(offsetof(ORVOInput, type) == 24, "ORVOInput.type");
static_assert(offsetof(ORVOInput, fmt) == 28, "ORVOInput.fmt");

static_assert(sizeof(ORVORunExtend) == 8, "ORVORunExtend");
static_assert(offsetof(ORVORunExtend, frame_id) == 0, "ORVORunExtend.frame_id");

// 24 = frame_id 8 + three 32-bit fields 12 + tail pad 4.
static_assert(sizeof(ORVORtRunExtend) == 24, "ORVORtRunExtend");
static_assert(offsetof(ORVORtRunExtend, frame_id) == 0, "ORVORtRunExtend.frame_id");
static_assert(offsetof(ORVORtRunExtend, non_block) == 8, "ORVORtRunExtend.non_block");
static_assert(offsetof(ORVORtRunExtend, timeout_ms) == 12, "ORVORtRunExtend.timeout_ms");
static_assert(offsetof(ORVORtRunExtend, fence_fd) == 16, "ORVORtRunExtend.fence_fd");

static_assert(sizeof(ORVOOutputExtend) == 8, "ORVOOutputExtend");
static_assert(offsetof(ORVOOutputExtend, frame_id) == 0, "ORVOOutputExtend.frame_id");

// 24 = two flags 2 + pad 2 + index 4 + buf 8 + size 4 + tail pad 4.
static_assert(sizeof(ORVOOutput) == 24, "ORVOOutput");
static_assert(offsetof(ORVOOutput, want_float) == 0, "ORVOOutput.want_float");
static_assert(offsetof(ORVOOutput, is_prealloc) == 1, "ORVOOutput.is_prealloc");
static_assert(offsetof(ORVOOutput, index) == 4, "ORVOOutput.index");
static_assert(offsetof(ORVOOutput, buf) == 8, "ORVOOutput.buf");
static_assert(offsetof(ORVOOutput, size) == 16, "ORVOOutput.size");

static_assert(sizeof(ORVOInputOutputNum) == 8, "ORVOInputOutputNum");
static_assert(offsetof(ORVOInputOutputNum, n_input) == 0, "ORVOInputOutputNum.n_input");
static_assert(offsetof(ORVOInputOutputNum, n_output) == 4, "ORVOInputOutputNum.n_output");

static_assert(sizeof(ORVOPerfDetail) == 16, "ORVOPerfDetail");
static_assert(offsetof(ORVOPerfDetail, perf_data) == 0, "ORVOPerfDetail.perf_data");
static_assert(offsetof(ORVOPerfDetail, data_len) == 8, "ORVOPerfDetail.data_len");

static_assert(sizeof(ORVOPerfRun) == 8, "ORVOPerfRun");
static_assert(offsetof(ORVOPerfRun, run_duration) == 0, "ORVOPerfRun.run_duration");

// 360 = 8 + 64 + 256 + five 32-bit fields 20 + fl 1 + pad 3 + zp 4 + scale 4.
static_assert(sizeof(ORVOTensorAttr) == 360, "ORVOTensorAttr");
static_assert(offsetof(ORVOTensorAttr, index) == 0, "ORVOTensorAttr.index");
static_assert(offsetof(ORVOTensorAttr, n_dims) == 4, "ORVOTensorAttr.n_dims");
static_assert(offsetof(ORVOTensorAttr, dims) == 8, "ORVOTensorAttr.dims");
static_assert(offsetof(ORVOTensorAttr, name) == 72, "ORVOTensorAttr.name");
static_assert(offsetof(ORVOTensorAttr, n_elems) == 328, "ORVOTensorAttr.n_elems");
static_assert(offsetof(ORVOTensorAttr, size) == 332, "ORVOTensorAttr.size");
static_assert(offsetof(ORVOTensorAttr, fmt) == 336, "ORVOTensorAttr.fmt");
static_assert(offsetof(ORVOTensorAttr, type) == 340, "ORVOTensorAttr.type");
static_assert(offsetof(ORVOTensorAttr, qnt_type) == 344, "ORVOTensorAttr.qnt_type");
static_assert(offsetof(ORVOTensorAttr, fl) == 348, "ORVOTensorAttr.fl");
static_assert(offsetof(ORVOTensorAttr, zp) == 352, "ORVOTensorAttr.zp");
static_assert(offsetof(ORVOTensorAttr, scale) == 356, "ORVOTensorAttr.scale");

static_assert(sizeof(ORVORtTensorAttr) == 376, "ORVORtTensorAttr");
static_assert(offsetof(ORVORtTensorAttr, index) == 0, "ORVORtTensorAttr.index");
static_assert(offsetof(ORVORtTensorAttr, n_dims) == 4, "ORVORtTensorAttr.n_dims");
static_assert(offsetof(ORVORtTensorAttr, dims) == 8, "ORVORtTensorAttr.dims");
static_assert(offsetof(ORVORtTensorAttr, name) == 72, "ORVORtTensorAttr.name");
static_assert(offsetof(ORVORtTensorAttr, n_elems) == 328, "ORVORtTensorAttr.n_elems");
static_assert(offsetof(ORVORtTensorAttr, size) == 332, "ORVORtTensorAttr.size");
static_assert(offsetof(ORVORtTensorAttr, fmt) == 336, "ORVORtTensorAttr.fmt");
static_assert(offsetof(ORVORtTensorAttr, type) == 340, "ORVORtTensorAttr.type");
static_assert(offsetof(ORVORtTensorAttr, qnt_type) == 344, "ORVORtTensorAttr.qnt_type");
static_assert(offsetof(ORVORtTensorAttr, fl) == 348, "ORVORtTensorAttr.fl");
static_assert(offsetof(ORVORtTensorAttr, zp) == 352, "ORVORtTensorAttr.zp");
static_assert(offsetof(ORVORtTensorAttr, scale) == 356, "ORVORtTensorAttr.scale");
static_assert(offsetof(ORVORtTensorAttr, w_stride) == 360, "ORVORtTensorAttr.w_stride");
static_assert(offsetof(ORVORtTensorAttr, stride_with_stride) == 364, "stride_with_stride");
static_assert(offsetof(ORVORtTensorAttr, pass_through) == 368, "ORVORtTensorAttr.pass_through");
static_assert(offsetof(ORVORtTensorAttr, h_stride) == 372, "ORVORtTensorAttr.h_stride");

// 33040 = 12 + 256 + 16 * 512 * 4 + 4.
static_assert(sizeof(ORVOInputRange) == 33040, "ORVOInputRange");
static_assert(offsetof(ORVOInputRange, index) == 0, "ORVOInputRange.index");
static_assert(offsetof(ORVOInputRange, shape_number) == 4, "ORVOInputRange.shape_number");
static_assert(offsetof(ORVOInputRange, fmt) == 8, "ORVOInputRange.fmt");
static_assert(offsetof(ORVOInputRange, name) == 12, "ORVOInputRange.name");
static_assert(offsetof(ORVOInputRange, dyn_range) == 268, "ORVOInputRange.dyn_range");
static_assert(offsetof(ORVOInputRange, n_dims) == 33036, "ORVOInputRange.n_dims");

static_assert(sizeof(ORVOSDKVersion) == 512, "ORVOSDKVersion");
static_assert(offsetof(ORVOSDKVersion, api_version) == 0, "ORVOSDKVersion.api_version");
static_assert(offsetof(ORVOSDKVersion, drv_version) == 256, "ORVOSDKVersion.drv_version");

// Records with only 32-bit and smaller fields are 4-aligned. ORVOSDKVersion holds only chars, so
// it is 1-aligned and can sit at any address.
static_assert(alignof(ORVOInputOutputNum) == 4, "ORVOInputOutputNum alignment");
static_assert(alignof(ORVOTensorAttr) == 4, "ORVOTensorAttr alignment");
static_assert(alignof(ORVORtTensorAttr) == 4, "ORVORtTensorAttr alignment");
static_assert(alignof(ORVOInputRange) == 4, "ORVOInputRange alignment");
static_assert(alignof(ORVOSDKVersion) == 1, "ORVOSDKVersion alignment");
