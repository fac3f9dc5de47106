/*
 * Builds and parses the model container image laid out in container.h. container_size gives the
 * exact byte count, so build_container allocates once and write_container fills that buffer front
 * to back. parse_container walks the same layout with a Reader that checks every field and section
 * against the data size and keeps a message for the first overrun. It reports sections as offsets
 * into the caller's data, not as pointers. The version decides, through has_custom_ops, both where
 * the export data starts and whether custom-operator sections follow.
 */
#include "container.h"

#include <cstring>
#include <stdexcept>

namespace orvo::core {

namespace {

// Byte i holds bits 8i to 8i+7, so the least significant byte comes first; 0x0102 is stored as 02
// 01 followed by six zero bytes.
void store_u64(std::uint8_t* out, std::uint64_t value) {
  for (std::size_t i = 0; i < kContainerSizeField; ++i) out[i] = std::uint8_t(value >> (8 * i));
}

std::uint64_t load_u64(const std::uint8_t* in) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < kContainerSizeField; ++i) value |= std::uint64_t(in[i]) << (8 * i);
  return value;
}

// Writer, size computation and parser all take the layout from this one threshold, so they cannot
// disagree about where the export data starts.
bool has_custom_ops(std::uint64_t version) {
  return version >= kContainerCustomOpVersion;
}

// Writes the size and the bytes of one section; returns the position after it.
std::uint8_t* put_section(std::uint8_t* out, ByteView section) {
  store_u64(out, section.size);
  out += kContainerSizeField;
  // The guard keeps memcpy from being called for an empty section, whose data may be null.
  if (section.size) std::memcpy(out, section.data, section.size);
  return out + section.size;
}

// Reads fields and sections front to back, refusing anything that runs past the end.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool read_u64(std::size_t offset, const char* field, std::uint64_t& value) {
    // Written as a subtraction rather than offset + 8 > size_ so the test cannot wrap; the first
    // comparison keeps the subtraction itself from wrapping.
    if (offset > size_ || size_ - offset < kContainerSizeField) {
      error_ = std::string("truncated model container: the ") + field + " needs " +
               std::to_string(kContainerSizeField) + " bytes at offset " + std::to_string(offset) +
               ", the data holds " + std::to_string(size_) + " bytes";
      return false;
    }
    value = load_u64(data_ + offset);
    return true;
  }

  bool take_section(std::size_t offset, std::uint64_t length, const char* name, SectionSpan& span) {
    // length comes from the data and may be any 64-bit value; it is checked against the remaining
    // bytes before it is narrowed to std::size_t below, so a huge length cannot shrink into a
    // small one.
    if (offset > size_ || size_ - offset < length) {
      error_ = std::string("truncated model container: the ") + name + " of " +
               std::to_string(length) + " bytes at offset " + std::to_string(offset) +
               " runs past the end of the data (" + std::to_string(size_) + " bytes)";
      return false;
    }
    span = {offset, std::size_t(length)};
    return true;
  }

  // A section preceded by its size, taken only when it fits; no error otherwise.
  bool try_sized_section(std::size_t offset, SectionSpan& span) const {
    // The custom-operator sections are optional when reading, so a miss records no error and
    // leaves the earlier message unchanged.
    if (offset > size_ || size_ - offset < kContainerSizeField) return false;
    const std::uint64_t length = load_u64(data_ + offset);
    const std::size_t start = offset + kContainerSizeField;
    // start cannot exceed size_ here because the first test ensured that the 8 size bytes fit.
    if (size_ - start < length) return false;
    span = {start, std::size_t(length)};
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::string error_;
};

// This sum cannot overflow: every span that reaches here was accepted only if it lies within the
// data size.
std::size_t end_of(const SectionSpan& span) {
  return span.offset + span.size;
}

}  // namespace

// Version 1 with 100 export bytes and 10 configuration bytes gives 24 + 100 + 8 + 10 = 142.
// Version 2 adds 40 reserved bytes and two more size fields; with custom sections of 5 and 7 bytes
// it gives 64 + 100 + 24 + 10 + 5 + 7 = 210.
std::size_t container_size(const ContainerSections& s) {
  if (!has_custom_ops(s.version)) {
    return kContainerPlainExportOffset + s.export_data.size + kContainerSizeField +
           s.config_data.size;
  }
  if (!s.custom_op_config || !s.custom_op_data) {
    throw std::invalid_argument("the container version needs both custom-operator sections");
  }
  return kContainerCustomOpExportOffset + s.export_data.size + 3 * kContainerSizeField +
         s.config_data.size + s.custom_op_config->size + s.custom_op_data->size;
}

void write_container(const ContainerSections& s, std::uint8_t* out) {
  const bool custom = has_custom_ops(s.version);
  // Checked again because write_container can also be called directly with a buffer the caller
  // sized.
  if (custom && (!s.custom_op_config || !s.custom_op_data)) {
    throw std::invalid_argument("the container version needs both custom-operator sections");
  }
  store_u64(out, s.magic);
  store_u64(out + 8, s.version);
  store_u64(out + 16, s.export_data.size);
  std::uint8_t* at = out + kContainerPlainExportOffset;
  if (custom) {
    // 64 - 24 = 40 bytes, zeroed so the reserved area of every image is the same.
    const std::size_t reserved = kContainerCustomOpExportOffset - kContainerPlainExportOffset;
    std::memset(at, 0, reserved);
    at += reserved;
  }
  if (s.export_data.size) std::memcpy(at, s.export_data.data, s.export_data.size);
  // The export data carries no size prefix of its own; its size sits at offset 16, so the
  // configuration's size field follows the export bytes directly.
  at = put_section(at + s.export_data.size, s.config_data);
  if (custom) {
    at = put_section(at, *s.custom_op_config);
    put_section(at, *s.custom_op_data);
  }
}

std::vector<std::uint8_t> build_container(const ContainerSections& sections) {
  std::vector<std::uint8_t> image(container_size(sections));
  write_container(sections, image.data());
  return image;
}

ContainerParse parse_container(const std::uint8_t* data, std::size_t size,
                               std::optional<std::uint64_t> expected_magic) {
  ContainerParse result;
  Reader reader(data, size);
  auto truncated = [&]() {
    result.status = ContainerStatus::kTruncated;
    result.error = reader.error();
    return result;
  };

  std::uint64_t magic = 0;
  if (!reader.read_u64(0, "magic", magic)) return truncated();
  // Comparing a value with an optional is false against nullopt, so a nullopt magic turns every
  // input into kNotContainer.
  if (magic != expected_magic) {
    result.status = ContainerStatus::kNotContainer;
    return result;
  }
  ContainerLayout& layout = result.layout;
  std::uint64_t export_size = 0;
  if (!reader.read_u64(8, "version", layout.version)) return truncated();
  if (!reader.read_u64(16, "export size", export_size)) return truncated();

  const bool custom = has_custom_ops(layout.version);
  // The reserved bytes 24 to 63 of a version 2 image are skipped; they are not read or checked.
  const std::size_t export_start =
      custom ? kContainerCustomOpExportOffset : kContainerPlainExportOffset;
  if (!reader.take_section(export_start, export_size, "export section", layout.export_data)) {
    return truncated();
  }
  std::uint64_t config_size = 0;
  const std::size_t config_field = end_of(layout.export_data);
  if (!reader.read_u64(config_field, "configuration size", config_size)) return truncated();
  if (!reader.take_section(config_field + kContainerSizeField, config_size, "configuration section",
                           layout.config_data)) {
    return truncated();
  }

  // Both custom sections are taken only when they fit and end exactly at the last byte. Otherwise
  // they stay unset and the status is still kOk, so a version 2 image without them parses.
  if (custom) {
    SectionSpan op_config, op_data;
    if (reader.try_sized_section(end_of(layout.config_data), op_config) &&
        reader.try_sized_section(end_of(op_config), op_data) && end_of(op_data) == size) {
      layout.custom_op_config = op_config;
      layout.custom_op_data = op_data;
    }
  }
  result.status = ContainerStatus::kOk;
  return result;
}

}  // namespace orvo::core
