/*
 * Compares canonical decimal texts by sign, then digit count, then digits, and compares versions
 * part by part, where the first unequal part decides.
 */
#include "version.h"

namespace orvo::core {

namespace {

int sign_of(int x) {
  return (x > 0) - (x < 0);
}

// Orders two digit strings without leading zeros by their magnitude.
int compare_magnitude(std::string_view a, std::string_view b) {
  // Without leading zeros the longer text is the larger number, as in "99" < "100", while equal
  // lengths order like their digits, as in "340" > "304".
  if (a.size() != b.size()) return a.size() > b.size() ? 1 : -1;
  return sign_of(a.compare(b));
}

}  // namespace

int compare_decimal(std::string_view a, std::string_view b) {
  const bool a_negative = !a.empty() && a.front() == '-';
  const bool b_negative = !b.empty() && b.front() == '-';
  if (a_negative != b_negative) return a_negative ? -1 : 1;
  if (a_negative) {
    a.remove_prefix(1);
    b.remove_prefix(1);
    // Between negatives the larger magnitude is the smaller number: -12 < -9.
    return -compare_magnitude(a, b);
  }
  return compare_magnitude(a, b);
}

int compare_versions(const VersionText& a, const VersionText& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int order = compare_decimal(a[i], b[i]);
    if (order != 0) return order;
  }
  return 0;
}

}  // namespace orvo::core
