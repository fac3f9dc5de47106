/*
 * Reads a runtime memory profile text and lays out the report, matching the interpreter's str
 * rules on UTF-8 input. split_text_lines cuts the text into lines, and read_allocation_line marks
 * each line's phrases and takes its stripped count text. AllocationSlots decides, through two
 * flags kept across calls, whether a count belongs to the system or the NPU slot. format_fixed2
 * and format_memory_report produce the printed text. Every returned string_view points into the
 * caller's text and must not outlive it.
 */
#include "memory_report.h"

#include <charconv>
#include <cmath>

namespace orvo::core {

namespace {

// Length of the line boundary that starts at text[i], 0 when there is none.
std::size_t line_boundary_at(std::string_view text, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  const std::size_t rest = text.size() - i;
  // "\r\n" is one two-byte boundary; a lone "\r", or one at the end of the text, is a one-byte
  // boundary.
  if (c == '\r') return rest >= 2 && text[i + 1] == '\n' ? 2 : 1;
  if (c == '\n' || c == 0x0b || c == 0x0c || c == 0x1c || c == 0x1d || c == 0x1e) return 1;
  // C2 85 is the UTF-8 encoding of U+0085; the E2 80 A8 and E2 80 A9 branch below covers U+2028
  // and U+2029.
  if (rest >= 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) == 0x85) return 2;
  if (rest >= 3 && c == 0xe2 && static_cast<unsigned char>(text[i + 1]) == 0x80) {
    const unsigned char last = static_cast<unsigned char>(text[i + 2]);
    if (last == 0xa8 || last == 0xa9) return 3;
  }
  // Any other byte is no boundary, including the lead bytes of other multibyte characters.
  return 0;
}

// Length of the whitespace character whose encoding starts at text[i] (0 when none).
std::size_t whitespace_prefix(std::string_view text) {
  if (text.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(text[0]);
  // 0x09 to 0x0d covers tab, LF, VT, FF and CR; 0x1c to 0x1f are the separator controls that
  // str.isspace also counts.
  if (c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f)) return 1;
  if (text.size() < 2) return 0;
  const unsigned char c1 = static_cast<unsigned char>(text[1]);
  // C2 85 and C2 A0 are U+0085 and the no-break space U+00A0.
  if (c == 0xc2) return c1 == 0x85 || c1 == 0xa0 ? 2 : 0;
  if (text.size() < 3) return 0;
  const unsigned char c2 = static_cast<unsigned char>(text[2]);
  if (c == 0xe1) return c1 == 0x9a && c2 == 0x80 ? 3 : 0;  // U+1680
  if (c == 0xe2 && c1 == 0x80) {                           // U+2000-200A, 2028, 2029, 202F
    return (c2 >= 0x80 && c2 <= 0x8a) || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf ? 3 : 0;
  }
  if (c == 0xe2) return c1 == 0x81 && c2 == 0x9f ? 3 : 0;  // U+205F
  if (c == 0xe3) return c1 == 0x80 && c2 == 0x80 ? 3 : 0;  // U+3000
  return 0;
}

// Length of the whitespace character that ends `text` (0 when none). Lead bytes of UTF-8 are
// never continuation bytes, so a match at the end is always a whole character.
std::size_t whitespace_suffix(std::string_view text) {
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    // Lengths one, two and three are tried in turn; a length matches only when a whitespace
    // character of exactly that many bytes ends the text.
    if (whitespace_prefix(text.substr(text.size() - length)) == length) return length;
  }
  return 0;
}

constexpr std::string_view kMaximumPhrase = "maximum allocation";
constexpr std::string_view kTotalPhrase = "total allocation";
constexpr std::string_view kRule = "======================================================\n";

void append_value_line(std::string& out, std::string_view head, const ReadableValue& value) {
  out.append(head).append(value.text).append(" ").append(value.unit).append("\n");
}

}  // namespace

std::vector<std::string_view> split_text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  // Bytes that start no boundary advance one at a time. Continuation bytes of other characters
  // never equal a boundary's first byte, so no boundary is found inside a character.
  while (i < text.size()) {
    const std::size_t boundary = line_boundary_at(text, i);
    if (boundary == 0) {
      ++i;
      continue;
    }
    // "a\r\nb\n" yields "a" and "b"; "a\n\nb" yields "a", "" and "b".
    lines.push_back(text.substr(start, i - start));
    i += boundary;
    start = i;
  }
  // Text after the last boundary forms a final line; empty text yields no lines at all.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string_view strip_text_whitespace(std::string_view text) {
  while (std::size_t n = whitespace_prefix(text)) text.remove_prefix(n);
  while (std::size_t n = whitespace_suffix(text)) text.remove_suffix(n);
  return text;
}

AllocationLine read_allocation_line(std::string_view line) {
  AllocationLine out;
  out.maximum = line.find(kMaximumPhrase) != std::string_view::npos;
  out.total = line.find(kTotalPhrase) != std::string_view::npos;
  const std::size_t first = line.find(':');
  if (first != std::string_view::npos) {
    out.has_colon = true;
    const std::string_view after = line.substr(first + 1);
    // When there is no second colon, find returns npos and the whole rest of the line is taken;
    // "x: 12 :y" gives "12", "x:  7" gives "7".
    out.count_text = strip_text_whitespace(after.substr(0, after.find(':')));
  }
  return out;
}

AllocationSlot AllocationSlots::take_maximum() {
  // The first call returns the system slot and every later call the NPU slot, so a third maximum
  // line overwrites the second.
  if (maximum_seen_) return AllocationSlot::kNpuMaximum;
  maximum_seen_ = true;
  return AllocationSlot::kSystemMaximum;
}

AllocationSlot AllocationSlots::take_total() {
  if (total_seen_) return AllocationSlot::kNpuTotal;
  total_seen_ = true;
  return AllocationSlot::kSystemTotal;
}

std::string format_fixed2(double value) {
  // to_chars, not printf: the decimal point must not follow the process locale.
  if (std::isnan(value)) return "nan";  // whatever its sign bit, as the interpreter writes it
  char buffer[400];  // the longest finite double in fixed notation with two decimals fits
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  // to_chars writes no terminator, so result.ptr marks the end of the text; infinities come out as
  // "inf" and "-inf".
  return std::string(buffer, result.ptr);
}

std::string format_memory_report(const ReportValues& values, const ReadableValue& model_size) {
  constexpr std::string_view kMaximumHead = "    maximum allocation : ";
  constexpr std::string_view kTotalHead = "    total allocation   : ";
  std::string out;
  out.append(kRule);
  out.append("            Memory Profile Info Dump                  \n");
  out.append(kRule);
  out.append("System memory:\n");
  // Indices 0 to 5 follow the ReportValues order: system, NPU, then total, each as maximum before
  // total.
  append_value_line(out, kMaximumHead, values[0]);
  append_value_line(out, kTotalHead, values[1]);
  out.append("NPU memory:\n");
  append_value_line(out, kMaximumHead, values[2]);
  append_value_line(out, kTotalHead, values[3]);
  out.append("\nTotal memory:\n");
  append_value_line(out, kMaximumHead, values[4]);
  append_value_line(out, kTotalHead, values[5]);
  out.append("\n");
  // The trailing spaces are part of the fixed layout and must stay as they are.
  out.append("INFO: When evaluating memory usage, we need consider  \n");
  out.append("the size of model, current model size is: ")
      .append(model_size.text)
      .append(" ")
      .append(model_size.unit)
      .append("       \n");
  out.append(kRule);
  return out;
}

}  // namespace orvo::core
