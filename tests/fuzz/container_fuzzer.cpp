// Fuzz target for the model container codec (src/core/container.h).
//
// Every input is read as a container image twice: once against the container magic and once
// against its own first eight bytes, so that random data gets past the magic too. Each reading
// must agree with the plain reference reader below, which walks the image with offsets that
// cannot wrap. An image that reads back is written out again from its sections, and the written
// image must equal the reference writer's, read back to the same sections, and equal the input
// wherever the input is exactly what the writer makes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "container.h"

namespace core = orvo::core;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Wide = unsigned __int128;  // room for any offset plus any 64-bit size

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "container fuzzer: %s\n", what);
  std::abort();
}

void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// --- Reference reader: the image as the header comment of container.h describes it. ---

std::uint64_t le64(const std::uint8_t* p) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

struct Span {
  Wide offset = 0;
  Wide size = 0;
};

struct Expected {
  core::ContainerStatus status = core::ContainerStatus::kNotContainer;
  std::uint64_t version = 0;
  Span export_data, config_data;
  bool custom_ops = false;
  Span op_config, op_data;
};

// The 64-bit field at `at`, when all eight bytes lie inside the data.
std::optional<std::uint64_t> field(const std::uint8_t* data, std::size_t size, Wide at) {
  if (at + 8 > size) return std::nullopt;
  return le64(data + static_cast<std::size_t>(at));
}

Expected reference_read(const std::uint8_t* data, std::size_t size,
                        std::optional<std::uint64_t> magic) {
  Expected e;
  e.status = core::ContainerStatus::kTruncated;
  const auto found_magic = field(data, size, 0);
  if (!found_magic) return e;
  if (!magic || *found_magic != *magic) {
    e.status = core::ContainerStatus::kNotContainer;
    return e;
  }
  const auto version = field(data, size, 8);
  const auto export_size = field(data, size, 16);
  if (!version || !export_size) return e;
  e.version = *version;
  const bool custom = e.version >= 2;

  e.export_data = {custom ? Wide(64) : Wide(24), *export_size};
  if (e.export_data.offset + e.export_data.size > size) return e;
  const Wide config_field = e.export_data.offset + e.export_data.size;
  const auto config_size = field(data, size, config_field);
  if (!config_size) return e;
  e.config_data = {config_field + 8, *config_size};
  if (e.config_data.offset + e.config_data.size > size) return e;
  e.status = core::ContainerStatus::kOk;

  // From version 2 on: the two sized custom-operator sections, only when they end the data
  // exactly.
  if (custom) {
    const Wide op_config_field = e.config_data.offset + e.config_data.size;
    const auto op_config_size = field(data, size, op_config_field);
    if (!op_config_size) return e;
    const Span op_config{op_config_field + 8, *op_config_size};
    const Wide op_data_field = op_config.offset + op_config.size;
    const auto op_data_size = field(data, size, op_data_field);
    if (!op_data_size) return e;
    const Span op_data{op_data_field + 8, *op_data_size};
    if (op_data.offset + op_data.size != size) return e;
    e.custom_ops = true;
    e.op_config = op_config;
    e.op_data = op_data;
  }
  return e;
}

bool same(const core::SectionSpan& got, const Span& want) {
  return Wide(got.offset) == want.offset && Wide(got.size) == want.size;
}

void compare(const core::ContainerParse& got, const Expected& want) {
  check(got.status == want.status, "status differs from the reference reader");
  if (got.status == core::ContainerStatus::kTruncated) {
    check(got.error.find("truncated") != std::string::npos, "a truncation without its message");
    return;
  }
  if (got.status != core::ContainerStatus::kOk) return;
  const core::ContainerLayout& layout = got.layout;
  check(layout.version == want.version, "version differs");
  check(same(layout.export_data, want.export_data), "export section differs");
  check(same(layout.config_data, want.config_data), "configuration section differs");
  check(layout.custom_op_config.has_value() == want.custom_ops &&
            layout.custom_op_data.has_value() == want.custom_ops,
        "presence of the custom-operator sections differs");
  if (want.custom_ops) {
    check(same(*layout.custom_op_config, want.op_config), "custom-operator config differs");
    check(same(*layout.custom_op_data, want.op_data), "custom-operator data differs");
  }
}

// --- Reference writer. ---

void put64(Bytes& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}

void put_bytes(Bytes& out, core::ByteView view) {
  out.insert(out.end(), view.data, view.data + view.size);
}

Bytes reference_write(const core::ContainerSections& s) {
  Bytes out;
  put64(out, s.magic);
  put64(out, s.version);
  put64(out, s.export_data.size);
  if (s.version >= 2) out.resize(64, 0);
  put_bytes(out, s.export_data);
  put64(out, s.config_data.size);
  put_bytes(out, s.config_data);
  if (s.version >= 2) {
    put64(out, s.custom_op_config->size);
    put_bytes(out, *s.custom_op_config);
    put64(out, s.custom_op_data->size);
    put_bytes(out, *s.custom_op_data);
  }
  return out;
}

core::ByteView view_of(const std::uint8_t* base, const core::SectionSpan& span) {
  return {base + span.offset, span.size};
}

bool equal_bytes(core::ByteView a, const std::uint8_t* b) {
  for (std::size_t i = 0; i < a.size; ++i) {
    if (a.data[i] != b[i]) return false;
  }
  return true;
}

// Writes the sections that were read and checks the image against the reference writer, the
// reader and the input.
void rewrite(const std::uint8_t* data, std::size_t size, std::uint64_t magic,
             const core::ContainerLayout& layout) {
  static const std::uint8_t kNothing = 0;
  core::ContainerSections s;
  s.magic = magic;
  s.version = layout.version;
  s.export_data = view_of(data, layout.export_data);
  s.config_data = view_of(data, layout.config_data);
  if (layout.custom_op_config) {
    s.custom_op_config = view_of(data, *layout.custom_op_config);
    s.custom_op_data = view_of(data, *layout.custom_op_data);
  } else if (layout.version >= 2) {
    // The writer refuses a version that needs them without them.
    bool refused = false;
    try {
      (void)core::container_size(s);
    } catch (const std::invalid_argument&) {
      refused = true;
    }
    check(refused, "container_size accepts a custom-operator version without its sections");
    s.custom_op_config = core::ByteView{&kNothing, 0};
    s.custom_op_data = core::ByteView{&kNothing, 0};
  }

  const Bytes want = reference_write(s);
  check(core::container_size(s) == want.size(), "container_size differs from the reference");
  // Written into a buffer of exactly that size, so that a write past it is caught.
  const Bytes image = core::build_container(s);
  check(image == want, "written image differs from the reference writer");

  const core::ContainerParse again = core::parse_container(image.data(), image.size(), magic);
  check(again.status == core::ContainerStatus::kOk, "a written image does not read back");
  const core::ContainerLayout& back = again.layout;
  check(back.version == layout.version, "version does not read back");
  check(back.export_data.size == s.export_data.size &&
            equal_bytes(s.export_data, image.data() + back.export_data.offset),
        "export section does not read back");
  check(back.config_data.size == s.config_data.size &&
            equal_bytes(s.config_data, image.data() + back.config_data.offset),
        "configuration section does not read back");
  if (layout.version >= 2) {
    check(back.custom_op_config && back.custom_op_data,
          "custom-operator sections do not read back");
    check(back.custom_op_config->size == s.custom_op_config->size &&
              equal_bytes(*s.custom_op_config, image.data() + back.custom_op_config->offset),
          "custom-operator config does not read back");
    check(back.custom_op_data->size == s.custom_op_data->size &&
              equal_bytes(*s.custom_op_data, image.data() + back.custom_op_data->offset),
          "custom-operator data does not read back");
  } else {
    check(!back.custom_op_config && !back.custom_op_data,
          "custom-operator sections read from a plain version");
  }

  // The input itself, where it is exactly a written image: a plain version up to the end of its
  // configuration section, a custom-operator version whose reserved bytes are zero and whose
  // custom-operator sections end the data.
  bool canonical = layout.version < 2 || layout.custom_op_config.has_value();
  for (std::size_t i = 24; canonical && layout.version >= 2 && i < 64; ++i) {
    canonical = data[i] == 0;
  }
  if (canonical) {
    const std::size_t end = layout.version < 2 ? layout.config_data.offset + layout.config_data.size
                                               : size;
    check(image.size() == end && Bytes(data, data + end) == image,
          "a canonical image is not written back byte for byte");
  }
}

void read_against(const std::uint8_t* data, std::size_t size, std::optional<std::uint64_t> magic) {
  const core::ContainerParse got = core::parse_container(data, size, magic);
  compare(got, reference_read(data, size, magic));
  if (got.status == core::ContainerStatus::kOk) rewrite(data, size, *magic, got.layout);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes, so that any read past the end is caught.
  const Bytes input(data, data + size);
  read_against(input.data(), input.size(), core::kContainerMagic);
  if (input.size() >= 8) read_against(input.data(), input.size(), le64(input.data()));
  read_against(input.data(), input.size(), std::nullopt);
  return 0;
}
