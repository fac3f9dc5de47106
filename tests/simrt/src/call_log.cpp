/*
 * Writes the call log. A CallLog is made at the start of a call and gathers fields into a JSON
 * object, but only when ORVO_SIMRT_LOG names a non-empty path. finish appends that object as one
 * line and returns the result code unchanged. The path is read again at finish, so a variable
 * unset by then drops the line. Writes from all threads go through one mutex, and the file is
 * reopened for each line. hex_bytes and fnv1a64 turn byte buffers into text for log fields.
 */
#include "call_log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace simrt {

namespace {

// A variable that is set but empty turns logging off, as an unset one does.
const char* log_path() {
  const char* path = std::getenv("ORVO_SIMRT_LOG");
  return path && *path ? path : nullptr;
}

// Lines from two threads must not interleave.
std::mutex log_mutex;

void append_line(const char* path, const std::string& line) {
  std::lock_guard<std::mutex> lock(log_mutex);
  // Opened per line: nothing stays open between calls.
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char* at = line.data();
  std::size_t left = line.size();
  // Short writes continue from where they stopped, and EINTR retries. Any other error, or a write
  // of zero bytes, gives up on the rest of the line without reporting it.
  while (left) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += n;
    left -= std::size_t(n);
  }
  ::close(fd);
}

}  // namespace

CallLog::CallLog(const char* fn, std::uint64_t ctx) : enabled_(log_path() != nullptr) {
  if (!enabled_) return;
  entry_["fn"] = fn;
  entry_["pid"] = ::getpid();
  entry_["ctx"] = ctx;
}

int CallLog::finish(int ret) {
  if (!enabled_) return ret;
  entry_["ret"] = ret;
  try {
    const std::string line =
        entry_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (const char* path = log_path()) append_line(path, line);
  } catch (const std::exception&) {
    // A line that cannot be made is dropped; the call's result stands.
  }
  return ret;
}

int CallLog::injected(int ret) {
  set("injected", true);
  return finish(ret);
}

std::string hex_bytes(const std::uint8_t* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text(2 * size, '0');
  for (std::size_t i = 0; i < size; ++i) {
    // The high nibble comes first, so the byte 0xA5 becomes "a5".
    text[2 * i] = digits[data[i] >> 4];
    text[2 * i + 1] = digits[data[i] & 0xF];
  }
  return text;
}

std::string fnv1a64(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (std::size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 0x100000001B3ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

}  // namespace simrt
