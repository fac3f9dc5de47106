// The memory profile report: reading the runtime's memory profile text and laying out the report.
// Texts are UTF-8; line and whitespace rules are those of the interpreter's str type, so that the
// Python face and this core agree on every input.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::core {

inline constexpr long long kBytesPerKiB = 1024;
inline constexpr long long kBytesPerMiB = 1024 * 1024;

// Cuts at every line boundary of str.splitlines() (\n, \r, \r\n, \v, \f, \x1c-\x1e, U+0085,
// U+2028, U+2029); the line ends are dropped and a final boundary starts no empty line.
std::vector<std::string_view> split_text_lines(std::string_view text);

// Removes the whitespace of str.strip() from both ends.
std::string_view strip_text_whitespace(std::string_view text);

// What one profile line counts: the two phrases (case-sensitive, anywhere in the line) and the
// byte count text between its first and second ':' (or the line end), stripped.
struct AllocationLine {
  bool maximum = false;
  bool total = false;
  bool has_colon = false;
  std::string_view count_text;
};
AllocationLine read_allocation_line(std::string_view line);

// Where a count goes: the first line of a kind is the system memory's, every later one
// replaces the NPU memory's.
enum class AllocationSlot { kSystemMaximum, kSystemTotal, kNpuMaximum, kNpuTotal };

class AllocationSlots {
 public:
  AllocationSlot take_maximum();
  AllocationSlot take_total();

 private:
  bool maximum_seen_ = false;
  bool total_seen_ = false;
};

// "%.2f" as the interpreter formats it: two decimals, rounded to nearest from the double's exact
// value, ties to even; always a "." whatever the locale; "inf", "-inf" and "nan".
std::string format_fixed2(double value);

// One shown value: its number text and its unit ("Byte", "KiB", "MiB").
struct ReadableValue {
  std::string text;
  std::string unit;
};

// Values in report order: system maximum, system total, NPU maximum, NPU total, total maximum,
// total total.
using ReportValues = std::array<ReadableValue, 6>;

// The 17-line report framed by 54-column rules.
std::string format_memory_report(const ReportValues& values, const ReadableValue& model_size);

}  // namespace orvo::core
