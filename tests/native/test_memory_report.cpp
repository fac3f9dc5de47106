/*
 * Tests the text helpers behind a memory profile report: splitting captured output into lines,
 * trimming whitespace and finding allocation lines with their count text. Other cases assign each
 * count to a system or NPU slot, format numbers to two decimals and lay out the final report. Each
 * case pins a boundary that a simple C++ version would get wrong, such as Unicode line breaks,
 * exact-binary rounding or slot order.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "memory_report.h"

using namespace orvo::core;

// A final terminator adds no empty line, but an empty line between two terminators is kept.
TEST(SplitTextLines, CutsAtEveryLineBoundaryOfStrSplitlines) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(split_text_lines(""), Lines{});
  EXPECT_EQ(split_text_lines("\n"), Lines{""});
  EXPECT_EQ(split_text_lines("a\nb\n"), (Lines{"a", "b"}));
  EXPECT_EQ(split_text_lines("a\r\nb\rc\n\nd"), (Lines{"a", "b", "c", "", "d"}));
  // The vertical tab, form feed and the separators \x1c to \x1e each end a line, just as \n does.
  EXPECT_EQ(split_text_lines("a\vb\fc\x1c"
                             "d\x1d"
                             "e\x1eg"),
            (Lines{"a", "b", "c", "d", "e", "g"}));
  // U+0085, U+2028, U+2029 cut; U+2027 and the unit separator \x1f do not
  EXPECT_EQ(split_text_lines("a\xc2\x85"
                             "b\xe2\x80\xa8"
                             "c\xe2\x80\xa9"
                             "d\xe2\x80\xa7\x1f"),
            (Lines{"a", "b", "c", "d\xe2\x80\xa7\x1f"}));
  // \r\n counts as one break, so "\r\r\n" is a lone \r and then a \r\n: two empty lines.
  EXPECT_EQ(split_text_lines("\r\r\n"), (Lines{"", ""}));
}

TEST(StripTextWhitespace, RemovesAsciiAndUnicodeWhitespaceOnly) {
  EXPECT_EQ(strip_text_whitespace(" \t 12 \r\n"), "12");
  // No-break space, ideographic space, hair space and the unit separator \x1f are all trimmed,
  // even though \x1f does not split lines.
  EXPECT_EQ(strip_text_whitespace("\xc2\xa0\xe3\x80\x80"
                                  "7\xe2\x80\x8a\x1f"),
            "7");
  EXPECT_EQ(strip_text_whitespace("\xe2\x80\x8b"
                                  "7"),
            "\xe2\x80\x8b"
            "7");  // zero-width space stays
  EXPECT_EQ(strip_text_whitespace("   "), "");
  EXPECT_EQ(strip_text_whitespace("1 2"), "1 2");
}

// maximum and total are set only by the exact lower-case phrases with one space, found anywhere in
// the line, and both can be true. has_colon records any colon at all. count_text is the trimmed
// text between the first colon and the next one or the line end.
TEST(ReadAllocationLine, FindsPhrasesAndTheTextBetweenTheFirstTwoColons) {
  struct Case {
    const char* line;
    bool maximum, total, has_colon;
    const char* count;
  };
  const Case cases[] = {
      {"npu maximum allocation: 4096", true, false, true, "4096"},
      {"  total allocation :  -12 : bytes", false, true, true, "-12"},
      {"maximum allocation and total allocation: 5", true, true, true, "5"},
      {"Maximum Allocation: 5", false, false, true, "5"},
      {"maximum_allocation: 5", false, false, true, "5"},
      {"maximum  allocation: 5", false, false, true, "5"},
      {"maximum allocation 5", true, false, false, ""},
      {"maximum allocation:", true, false, true, ""},
  };
  for (const Case& c : cases) {
    const AllocationLine line = read_allocation_line(c.line);
    EXPECT_EQ(line.maximum, c.maximum) << c.line;
    EXPECT_EQ(line.total, c.total) << c.line;
    EXPECT_EQ(line.has_colon, c.has_colon) << c.line;
    EXPECT_EQ(line.count_text, c.count) << c.line;
  }
}

// Each kind keeps its own counter. The first total still goes to the system slot after two
// maximums were taken, and every later one of a kind goes to the NPU slot.
TEST(AllocationSlots, FirstOfAKindIsSystemLaterOnesNpuEachKindApart) {
  AllocationSlots slots;
  EXPECT_EQ(slots.take_total(), AllocationSlot::kSystemTotal);
  EXPECT_EQ(slots.take_maximum(), AllocationSlot::kSystemMaximum);
  EXPECT_EQ(slots.take_maximum(), AllocationSlot::kNpuMaximum);
  EXPECT_EQ(slots.take_maximum(), AllocationSlot::kNpuMaximum);
  EXPECT_EQ(slots.take_total(), AllocationSlot::kNpuTotal);
}

TEST(FormatFixed2, RoundsTheExactDoubleToNearestTiesToEven) {
  EXPECT_EQ(format_fixed2(1152.0 / 1024), "1.12");  // exact tie 1.125
  EXPECT_EQ(format_fixed2(1.375), "1.38");          // exact tie, even upwards
  // 1048575 / 1024 is 1023.9990234375, which rounds up across the integer to 1024.00. 3147776 /
  // 1048576 is 3.001953125, which rounds down to 3.00.
  EXPECT_EQ(format_fixed2(1048575.0 / 1024), "1024.00");
  EXPECT_EQ(format_fixed2(1.005), "1.00");  // the double lies below 1.005
  EXPECT_EQ(format_fixed2(3147776.0 / 1048576), "3.00");
  EXPECT_EQ(format_fixed2(1e20), "100000000000000000000.00");
  EXPECT_EQ(format_fixed2(-0.001), "-0.00");
  // the interpreter's spellings: no sign on a NaN
  EXPECT_EQ(format_fixed2(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(format_fixed2(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(format_fixed2(-std::numeric_limits<double>::quiet_NaN()), "nan");
  const std::string largest = format_fixed2(-std::numeric_limits<double>::max());
  // The largest finite double has 309 integer digits, so with the sign and ".00" the text is 1 +
  // 309 + 3 = 313 characters.
  EXPECT_EQ(largest.size(), 313u);
  EXPECT_EQ(largest.substr(0, 18), "-17976931348623157");
  EXPECT_EQ(largest.substr(310), ".00");
}

TEST(FormatMemoryReport, LaysOutSeventeenLinesWithFixedColumns) {
  // The six values fill, in order, the system, NPU and total rows, maximum before total in each.
  // They are printed as the given text and unit, with no reformatting.
  const ReportValues values = {ReadableValue{"2.00", "KiB"},
                               {"8.00", "KiB"},
                               {"1.50", "MiB"},
                               {"3.00", "MiB"},
                               {"1.50", "MiB"},
                               {"3.01", "MiB"}};
  const std::string report = format_memory_report(values, {"5.00", "MiB"});
  const std::string rule(54, '=');
  const std::string expected = rule + "\n" +
                               "            Memory Profile Info Dump                  \n" + rule +
                               "\n"
                               "System memory:\n"
                               "    maximum allocation : 2.00 KiB\n"
                               "    total allocation   : 8.00 KiB\n"
                               "NPU memory:\n"
                               "    maximum allocation : 1.50 MiB\n"
                               "    total allocation   : 3.00 MiB\n"
                               "\n"
                               "Total memory:\n"
                               "    maximum allocation : 1.50 MiB\n"
                               "    total allocation   : 3.01 MiB\n"
                               "\n"
                               "INFO: When evaluating memory usage, we need consider  \n"
                               "the size of model, current model size is: 5.00 MiB       \n" +
                               rule + "\n";
  EXPECT_EQ(report, expected);
  // 42 is the length of "the size of model, current model size is: ", so the value starts right
  // after that text.
  EXPECT_EQ(report.find("5.00"), report.find("the size of model") + 42);  // column 43
}
