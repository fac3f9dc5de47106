/*
 * Checks the byte layout that build_container writes and how parse_container reads it back. Images
 * are built by hand from an eight-byte magic, little-endian 64-bit words and raw section bytes, so
 * each expectation spells out the format. That format is magic, version, a sized export section
 * and a sized config section. From version 2 on, 40 reserved bytes sit between the export size and
 * the export bytes, and two more sized sections follow at the end. Reader tests cut or extend
 * built images and compare the spans parse_container reports with the bytes that went in.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "container.h"

using orvo::core::build_container;
using orvo::core::ByteView;
using orvo::core::ContainerSections;
using orvo::core::ContainerStatus;
using orvo::core::parse_container;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Non-owning view of b, so b must outlive every use of it; each vector here lives for the whole
// test.
ByteView view(const Bytes& b) {
  return {b.data(), b.size()};
}

// Lowest byte first, so u64(0x0102) gives 02 01 followed by six zero bytes, which is the word
// order every image below uses.
Bytes u64(std::uint64_t v) {
  Bytes out;
  for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
  return out;
}

// Joins the parts in the order given; nested braces such as {9, 9, 9} become Bytes parts too.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The default magic as it appears in an image: eight bytes read as one little-endian word, with
// the upper four bytes zero.
const Bytes kMagic = {0x4F, 0x52, 0x56, 0x4F, 0, 0, 0, 0};

// Copies the bytes a parsed span covers; the span must lie inside image, or this reads outside it.
Bytes section_of(const Bytes& image, orvo::core::SectionSpan span) {
  return Bytes(image.begin() + span.offset, image.begin() + span.offset + span.size);
}

}  // namespace

// An empty version-1 container is exactly 32 bytes: magic, version and two zero sizes with no
// section bytes.
TEST(ContainerWriter, PlainVersionsAreByteExact) {
  ContainerSections empty;
  empty.version = 1;
  EXPECT_EQ(build_container(empty), cat({kMagic, u64(1), u64(0), u64(0)}));

  const Bytes exp = {0xA1, 0xA2, 0xA3}, cfg = {0xC1, 0xC2}, op = {9};
  for (std::uint64_t version : {0u, 1u}) {
    ContainerSections s;
    s.version = version;
    s.export_data = view(exp);
    s.config_data = view(cfg);
    s.custom_op_config = view(op);  // ignored below version 2
    const Bytes image = build_container(s);
    // 37 = magic 8 + version 8 + export size 8 + export 3 + config size 8 + config 2, the same for
    // versions 0 and 1.
    EXPECT_EQ(image.size(), 37u);
    EXPECT_EQ(image, cat({kMagic, u64(version), u64(3), exp, u64(2), cfg}));
  }
}

// Version 7 takes the same layout as version 2, so any version of 2 or more writes the reserved
// block and both custom-operator sections, each with its own size word.
TEST(ContainerWriter, CustomOpVersionsReserveHeaderAndAppendSizedSections) {
  const Bytes exp = {0xA1, 0xA2, 0xA3}, cfg = {0xC1, 0xC2}, op_cfg = {0xD1, 0xD2}, op = {0xE1};
  for (std::uint64_t version : {2u, 7u}) {
    ContainerSections s{version, view(exp), view(cfg), view(op_cfg), view(op)};
    EXPECT_EQ(build_container(s), cat({kMagic, u64(version), u64(3), Bytes(40, 0), exp, u64(2), cfg,
                                       u64(2), op_cfg, u64(1), op}));
  }
  // The fifth field is the custom-operator data; leaving it out at version 2 makes build_container
  // throw invalid_argument rather than write a partial image.
  ContainerSections missing{2, view(exp), view(cfg), view(op_cfg), std::nullopt};
  EXPECT_THROW(build_container(missing), std::invalid_argument);
}

TEST(ContainerReader, RoundTripsEveryVersion) {
  // op is empty, so the round trip also shows that a zero-length custom-operator section is
  // reported as a present span of size 0, not as absent.
  const Bytes exp = {1, 2, 3, 4}, cfg = {'{', '}'}, op_cfg = {5, 6}, op = {};
  for (std::uint64_t version : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(version);
    ContainerSections s{version, view(exp), view(cfg), view(op_cfg), view(op)};
    const Bytes image = build_container(s);
    const auto parsed = parse_container(image.data(), image.size());
    ASSERT_EQ(parsed.status, ContainerStatus::kOk);
    EXPECT_EQ(parsed.layout.version, version);
    EXPECT_EQ(section_of(image, parsed.layout.export_data), exp);
    EXPECT_EQ(section_of(image, parsed.layout.config_data), cfg);
    if (version >= 2) {
      ASSERT_TRUE(parsed.layout.custom_op_config && parsed.layout.custom_op_data);
      EXPECT_EQ(section_of(image, *parsed.layout.custom_op_config), op_cfg);
      EXPECT_EQ(section_of(image, *parsed.layout.custom_op_data), op);
    } else {
      EXPECT_FALSE(parsed.layout.custom_op_config || parsed.layout.custom_op_data);
    }
  }
}

// At version 1, anything after the config section is ignored. At version 2, the custom-operator
// sections are taken only when both sizes and both bodies end exactly at the image end, and any
// other tail drops them without an error.
TEST(ContainerReader, IgnoresTrailingBytesThatAreNotTheCustomOpSections) {
  const Bytes exp = {1}, cfg = {2, 3};
  struct Case {
    const char* name;
    Bytes image;
  };
  // The 40 reserved bytes are 0x77 here, so the reader must not require them to be zero.
  const Bytes v2_head = cat({kMagic, u64(2), u64(1), Bytes(40, 0x77), exp, u64(2), cfg});
  const std::vector<Case> cases = {
      {"v1 with junk", cat({kMagic, u64(1), u64(1), exp, u64(2), cfg, {9, 9, 9}})},
      {"v1 with what looks like custom sections",
       cat({kMagic, u64(1), u64(1), exp, u64(2), cfg, u64(0), u64(0)})},
      {"v2 without custom sections", v2_head},
      {"v2 with short junk", cat({v2_head, {1, 2, 3}})},
      {"v2 with one custom section", cat({v2_head, u64(1), {4}})},
      {"v2 with an extra byte after both", cat({v2_head, u64(0), u64(0), {0}})},
      {"v2 with an oversized custom size", cat({v2_head, u64(100), u64(0)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_container(c.image.data(), c.image.size());
    ASSERT_EQ(parsed.status, ContainerStatus::kOk);
    EXPECT_EQ(section_of(c.image, parsed.layout.export_data), exp);
    EXPECT_EQ(section_of(c.image, parsed.layout.config_data), cfg);
    EXPECT_FALSE(parsed.layout.custom_op_config || parsed.layout.custom_op_data);
  }
}

// Every prefix that ends before the end of the config section must be kTruncated, with "truncated"
// in the error text. Longer prefixes keep export and config and lose only the custom-operator
// sections.
TEST(ContainerReader, RefusesEveryTruncation) {
  const Bytes exp = {1, 2, 3}, cfg = {4, 5}, op_cfg = {6}, op = {7, 8};
  for (std::uint64_t version : {1u, 2u}) {
    ContainerSections s{version, view(exp), view(cfg), view(op_cfg), view(op)};
    const Bytes image = build_container(s);
    // For exp of 3 and cfg of 2 bytes this gives 64 + 3 + 8 + 2 = 77 at version 2 and 37 at
    // version 1. A version-1 image is exactly 37 bytes long, so every cut in it takes the
    // truncated branch.
    const std::size_t config_end = (version >= 2 ? 64 : 24) + exp.size() + 8 + cfg.size();
    for (std::size_t cut = 0; cut < image.size(); ++cut) {
      SCOPED_TRACE(std::to_string(version) + " cut at " + std::to_string(cut));
      const auto parsed = parse_container(image.data(), cut);
      if (cut < config_end) {
        EXPECT_EQ(parsed.status, ContainerStatus::kTruncated);
        EXPECT_NE(parsed.error.find("truncated"), std::string::npos);
      } else {
        // Cut inside the custom-operator sections: those are left out, the rest stands.
        ASSERT_EQ(parsed.status, ContainerStatus::kOk);
        EXPECT_FALSE(parsed.layout.custom_op_config);
      }
    }
  }
}

// In the third image the export size is 2^64 - 24, so the 24-byte header plus that size is exactly
// 2^64, which wraps to 0 in 64-bit arithmetic. The parser must still report kTruncated.
TEST(ContainerReader, HugeSizesAreTruncationNotOverflow) {
  const std::uint64_t huge = ~std::uint64_t(0);
  for (const Bytes& image :
       {cat({kMagic, u64(1), u64(huge), u64(0)}), cat({kMagic, u64(1), u64(0), u64(huge)}),
        cat({kMagic, u64(1), u64(huge - 23), u64(0), u64(0)})}) {
    EXPECT_EQ(parse_container(image.data(), image.size()).status, ContainerStatus::kTruncated);
  }
}

TEST(ContainerReader, RecognisesOnlyTheFullMagic) {
  Bytes image = cat({kMagic, u64(1), u64(0), u64(0)});
  EXPECT_EQ(parse_container(image.data(), image.size()).status, ContainerStatus::kOk);
  image[5] = 1;  // the zero half belongs to the magic
  EXPECT_EQ(parse_container(image.data(), image.size()).status, ContainerStatus::kNotContainer);
  image[5] = 0;
  image[0] = 'X';
  EXPECT_EQ(parse_container(image.data(), image.size()).status, ContainerStatus::kNotContainer);
  // Seven bytes cannot hold the magic at all, and that is reported as kTruncated, not
  // kNotContainer.
  EXPECT_EQ(parse_container(image.data(), 7).status, ContainerStatus::kTruncated);
}

// The magic field of ContainerSections replaces the default when writing. When reading, the
// expected magic is the third argument, and both the default and nullopt reject this image.
TEST(ContainerCodec, UsesTheMagicItIsGiven) {
  ContainerSections s;
  s.magic = 0x1122;
  const Bytes image = build_container(s);
  // The magic is stored as the first eight bytes, little-endian like every other word.
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 8), u64(0x1122));
  EXPECT_EQ(parse_container(image.data(), image.size()).status, ContainerStatus::kNotContainer);
  EXPECT_EQ(parse_container(image.data(), image.size(), 0x1122).status, ContainerStatus::kOk);
  EXPECT_EQ(parse_container(image.data(), image.size(), std::nullopt).status,
            ContainerStatus::kNotContainer);
}
