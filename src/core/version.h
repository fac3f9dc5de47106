// Three-part version numbers ("major.minor.revision").
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace orvo::core {

using Version = std::array<long long, 3>;

// Orders two versions part by part: 1, 0 or -1.
int compare_versions(const Version& a, const Version& b);

}  // namespace orvo::core
