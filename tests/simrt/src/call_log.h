// The call log: when ORVO_SIMRT_LOG names a file, every call appends one JSON object on one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace simrt {

class CallLog {
 public:
  CallLog(const char* fn, std::uint64_t ctx);
  CallLog(const CallLog&) = delete;
  CallLog& operator=(const CallLog&) = delete;

  // Whether anything is recorded; callers skip costly entries when not.
  bool enabled() const { return enabled_; }

  template <typename T>
  void set(const char* key, T&& value) {
    if (enabled_) entry_[key] = std::forward<T>(value);
  }
  nlohmann::json& entry() { return entry_; }

  // Records the result, writes the line and hands the result back.
  int finish(int ret);
  // The same for a result that failure injection chose.
  int injected(int ret);

 private:
  bool enabled_;
  nlohmann::json entry_;
};

// Lower-case hex of the bytes.
std::string hex_bytes(const std::uint8_t* data, std::size_t size);
// 64-bit FNV-1a digest as 16 hex digits.
std::string fnv1a64(const std::uint8_t* data, std::size_t size);

// Inputs up to this size are logged byte for byte.
inline constexpr std::size_t kLoggedInputBytes = 4u << 20;

}  // namespace simrt
