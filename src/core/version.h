// Three-part version numbers ("major.minor.revision"), compared part by part.
#pragma once

#include <array>
#include <string_view>

namespace orvo::core {

// Orders two integers written in canonical decimal ("-12", "0", "340282366920938463463374607"):
// an optional '-', then digits without leading zeros. Any size: parts are not bounded.
int compare_decimal(std::string_view a, std::string_view b);

// Orders two versions whose parts are canonical decimal texts part by part: 1, 0 or -1.
using VersionText = std::array<std::string_view, 3>;
int compare_versions(const VersionText& a, const VersionText& b);

}  // namespace orvo::core
