// Fuzz target for the memory profile reader and report (src/core/memory_report.h).
//
// The input is a memory profile text. The native reading (lines, phrases, count texts, the
// slot each count goes to) must agree with the plain reference below, which decodes the text to
// code points and follows the interpreter's str.splitlines() and str.strip() rules on them. Text
// that is not UTF-8 (surrogates allowed, as the Python face encodes them) has no reference
// reading; the native reading must still stay inside the text. Count texts that are integers go
// on through the unit choice and the report layout, and the input's first bytes, read as doubles,
// through the two-decimal formatting, each against its reference.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory_report.h"

namespace core = orvo::core;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "memory report fuzzer: %s\n", what);
  std::abort();
}

void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// --- Reference reading on code points. ---

using Text = std::u32string;

// Strict UTF-8 with encoded surrogates allowed; nullopt for anything else.
std::optional<Text> decode(std::string_view bytes) {
  Text out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length;
    char32_t cp;
    if (lead < 0x80) {
      length = 1;
      cp = lead;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
      cp = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      cp = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      cp = lead & 0x07;
    } else {
      return std::nullopt;
    }
    if (bytes.size() - i < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xc0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (next & 0x3f);
    }
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10ffff))) {
      return std::nullopt;  // overlong or out of range
    }
    out.push_back(cp);
    i += length;
  }
  return out;
}

std::string encode(const Text& text) {
  std::string out;
  for (char32_t cp : text) {
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xc0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xe0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(char(0x80 | (cp & 0x3f)));
    } else {
      out.push_back(char(0xf0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3f)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(char(0x80 | (cp & 0x3f)));
    }
  }
  return out;
}

// The characters at which str.splitlines() cuts.
bool is_line_break(char32_t c) {
  return c == 0x0a || c == 0x0b || c == 0x0c || c == 0x0d || c == 0x1c || c == 0x1d ||
         c == 0x1e || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The characters that str.strip() removes.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 ||
         c == 0x202f || c == 0x205f || c == 0x3000;
}

std::vector<Text> splitlines(const Text& text) {
  std::vector<Text> lines;
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    if (!is_line_break(text[i])) {
      ++i;
      continue;
    }
    lines.push_back(text.substr(start, i - start));
    i += text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n' ? 2 : 1;
    start = i;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

Text strip(const Text& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

struct LineReading {
  bool maximum = false, total = false, has_colon = false;
  Text count;
};

LineReading read_line(const Text& line) {
  LineReading r;
  r.maximum = line.find(U"maximum allocation") != Text::npos;
  r.total = line.find(U"total allocation") != Text::npos;
  const std::size_t first = line.find(U':');
  if (first != Text::npos) {
    r.has_colon = true;
    const std::size_t second = line.find(U':', first + 1);
    r.count = strip(line.substr(first + 1, second == Text::npos ? Text::npos : second - first - 1));
  }
  return r;
}

// A count text that is an optional sign and decimal digits, small enough that sums of two fit.
std::optional<long long> plain_integer(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size() || text.size() - i > 18) return std::nullopt;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

std::string reference_fixed2(double value) {
  if (std::isnan(value)) return "nan";
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);  // the "C" locale: the fuzzer sets none
  return buffer;
}

core::ReadableValue reference_readable(long long value) {
  if (value < 1024) return {std::to_string(value), "Byte"};
  if (value < 1024 * 1024) return {reference_fixed2(double(value) / 1024), "KiB"};
  return {reference_fixed2(double(value) / (1024 * 1024)), "MiB"};
}

// The same choice with the native formatting, as the Python face makes it.
core::ReadableValue native_readable(long long value) {
  if (value < core::kBytesPerKiB) return {std::to_string(value), "Byte"};
  if (value < core::kBytesPerMiB) {
    return {core::format_fixed2(double(value) / core::kBytesPerKiB), "KiB"};
  }
  return {core::format_fixed2(double(value) / core::kBytesPerMiB), "MiB"};
}

std::string reference_report(const core::ReportValues& v, const core::ReadableValue& model) {
  const std::string rule(54, '=');
  auto value_line = [](const char* head, const core::ReadableValue& value) {
    return std::string(head) + value.text + " " + value.unit + "\n";
  };
  const char* maximum = "    maximum allocation : ";
  const char* total = "    total allocation   : ";
  return rule + "\n" + "            Memory Profile Info Dump                  \n" + rule + "\n" +
         "System memory:\n" + value_line(maximum, v[0]) + value_line(total, v[1]) +
         "NPU memory:\n" + value_line(maximum, v[2]) + value_line(total, v[3]) +
         "\nTotal memory:\n" + value_line(maximum, v[4]) + value_line(total, v[5]) + "\n" +
         "INFO: When evaluating memory usage, we need consider  \n" +
         "the size of model, current model size is: " + model.text + " " + model.unit +
         "       \n" + rule + "\n";
}

bool inside(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

// What collect_memory_detail keeps: the count text of each of the four slots, and whether a
// counted line without a colon stopped the reading.
struct Collected {
  std::string slots[4];
  bool seen[4] = {false, false, false, false};
  bool missing_colon = false;
};

void check_profile(std::string_view text) {
  // Native reading, with the checks that hold for any bytes.
  const std::vector<std::string_view> lines = core::split_text_lines(text);
  const char* previous_end = text.data();
  Collected native;
  core::AllocationSlots slots;
  for (std::string_view line : lines) {
    check(inside(line, text), "a line lies outside the text");
    check(line.empty() || line.data() >= previous_end, "lines overlap or go backwards");
    if (!line.empty()) previous_end = line.data() + line.size();
    const std::string_view stripped = core::strip_text_whitespace(line);
    check(inside(stripped, line), "a stripped line lies outside its line");
    const core::AllocationLine reading = core::read_allocation_line(line);
    check(inside(reading.count_text, line), "a count text lies outside its line");
    if (native.missing_colon || (!reading.maximum && !reading.total)) continue;
    if (!reading.has_colon) {
      native.missing_colon = true;
      continue;
    }
    if (reading.maximum) {
      const int slot = static_cast<int>(slots.take_maximum());
      native.slots[slot] = std::string(reading.count_text);
      native.seen[slot] = true;
    }
    if (reading.total) {
      const int slot = static_cast<int>(slots.take_total());
      native.slots[slot] = std::string(reading.count_text);
      native.seen[slot] = true;
    }
  }

  const std::optional<Text> decoded = decode(text);
  if (!decoded) return;

  // Reference reading, line by line against the native one.
  const std::vector<Text> ref_lines = splitlines(*decoded);
  check(ref_lines.size() == lines.size(), "number of lines differs from str.splitlines()");
  Collected ref;
  bool maximum_seen = false, total_seen = false;
  using Slot = core::AllocationSlot;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    check(encode(ref_lines[i]) == lines[i], "a line differs from str.splitlines()");
    check(encode(strip(ref_lines[i])) == core::strip_text_whitespace(lines[i]),
          "a stripped line differs from str.strip()");
    const LineReading want = read_line(ref_lines[i]);
    const core::AllocationLine got = core::read_allocation_line(lines[i]);
    check(got.maximum == want.maximum, "maximum-allocation phrase test differs");
    check(got.total == want.total, "total-allocation phrase test differs");
    check(got.has_colon == want.has_colon, "colon test differs");
    check(encode(want.count) == got.count_text, "count text differs");

    if (ref.missing_colon || (!want.maximum && !want.total)) continue;
    if (!want.has_colon) {
      ref.missing_colon = true;
      continue;
    }
    const std::string count = encode(want.count);
    if (want.maximum) {
      const int slot = static_cast<int>(maximum_seen ? Slot::kNpuMaximum : Slot::kSystemMaximum);
      maximum_seen = true;
      ref.slots[slot] = count;
      ref.seen[slot] = true;
    }
    if (want.total) {
      const int slot = static_cast<int>(total_seen ? Slot::kNpuTotal : Slot::kSystemTotal);
      total_seen = true;
      ref.slots[slot] = count;
      ref.seen[slot] = true;
    }
  }
  check(native.missing_colon == ref.missing_colon, "the missing-colon stop differs");
  for (int slot = 0; slot < 4; ++slot) {
    check(native.seen[slot] == ref.seen[slot] && native.slots[slot] == ref.slots[slot],
          "a slot's count text differs");
  }
  if (ref.missing_colon) return;

  // Counts that are plain integers go on into the report.
  long long counts[4] = {0, 0, 0, 0};
  for (int slot = 0; slot < 4; ++slot) {
    if (!ref.seen[slot]) continue;
    const std::optional<long long> value = plain_integer(ref.slots[slot]);
    if (!value) return;
    counts[slot] = *value;
  }
  const auto at = [&](Slot slot) { return counts[static_cast<int>(slot)]; };
  const long long ordered[6] = {at(Slot::kSystemMaximum),
                                at(Slot::kSystemTotal),
                                at(Slot::kNpuMaximum),
                                at(Slot::kNpuTotal),
                                at(Slot::kSystemMaximum) + at(Slot::kNpuMaximum),
                                at(Slot::kSystemTotal) + at(Slot::kNpuTotal)};
  core::ReportValues native_values, ref_values;
  for (int i = 0; i < 6; ++i) {
    native_values[i] = native_readable(ordered[i]);
    ref_values[i] = reference_readable(ordered[i]);
    check(native_values[i].text == ref_values[i].text, "a readable value differs from %.2f");
  }
  const long long model_size = static_cast<long long>(text.size());
  check(core::format_memory_report(native_values, native_readable(model_size)) ==
            reference_report(ref_values, reference_readable(model_size)),
        "the report differs from its layout");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes, so that any read past the end is caught.
  std::unique_ptr<char[]> copy(new char[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  const std::string_view text(copy.get(), size);
  check_profile(text);

  // The first bytes as doubles, for the two-decimal formatting across its whole range.
  for (std::size_t at = 0; at + sizeof(double) <= size && at < 4 * sizeof(double);
       at += sizeof(double)) {
    double value;
    std::memcpy(&value, data + at, sizeof value);
    check(core::format_fixed2(value) == reference_fixed2(value),
          "format_fixed2 differs from %.2f");
  }
  return 0;
}
