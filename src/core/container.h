// The model container image: a magic, a version and size-prefixed sections, every size a
// little-endian unsigned 64-bit integer.
//
// Versions 0 and 1: magic, version, export size, export data, configuration size, configuration
// data. Version 2 and above: the export size at 16 as before, bytes 24-63 reserved (zero), the
// export data at 64, then the configuration size and data, then the custom-operator configuration
// and the custom-operator data, each preceded by its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvo::core {

inline constexpr std::uint64_t kContainerMagic = 0x4F56524F;  // "ORVO" and four zero bytes
inline constexpr std::size_t kContainerSizeField = 8;
// First version that carries the custom-operator sections and the export data at 64.
inline constexpr std::uint64_t kContainerCustomOpVersion = 2;
inline constexpr std::size_t kContainerPlainExportOffset = 24;
inline constexpr std::size_t kContainerCustomOpExportOffset = 64;

struct ByteView {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

struct ContainerSections {
  std::uint64_t version = 1;
  ByteView export_data;
  ByteView config_data;
  // Required from kContainerCustomOpVersion on, ignored below it.
  std::optional<ByteView> custom_op_config;
  std::optional<ByteView> custom_op_data;
  std::uint64_t magic = kContainerMagic;
};

// Byte length of the image that write_container produces. Throws std::invalid_argument when the
// version needs the custom-operator sections and one is missing.
std::size_t container_size(const ContainerSections& sections);

// Writes the image into `out`, which holds container_size(sections) bytes.
void write_container(const ContainerSections& sections, std::uint8_t* out);

std::vector<std::uint8_t> build_container(const ContainerSections& sections);

// Where a section lies in an image.
struct SectionSpan {
  std::size_t offset = 0;
  std::size_t size = 0;
};

struct ContainerLayout {
  std::uint64_t version = 0;
  SectionSpan export_data;
  SectionSpan config_data;
  // Present only for version 2 and above when the bytes after the configuration data are exactly
  // the two sized custom-operator sections; other trailing bytes are ignored.
  std::optional<SectionSpan> custom_op_config;
  std::optional<SectionSpan> custom_op_data;
};

enum class ContainerStatus {
  kOk,
  kNotContainer,  // the data does not begin with the magic
  kTruncated,     // a field or section runs past the end of the data
};

struct ContainerParse {
  ContainerStatus status = ContainerStatus::kNotContainer;
  ContainerLayout layout;  // meaningful for kOk
  std::string error;       // says what ran short, for kTruncated
};

// `magic` is the value the data must begin with; nullopt matches no data at all.
ContainerParse parse_container(const std::uint8_t* data, std::size_t size,
                               std::optional<std::uint64_t> magic = kContainerMagic);

}  // namespace orvo::core
