#include "version.h"

namespace orvo::core {

int compare_versions(const Version& a, const Version& b) {
  if (a > b) return 1;
  if (a < b) return -1;
  return 0;
}

}  // namespace orvo::core
