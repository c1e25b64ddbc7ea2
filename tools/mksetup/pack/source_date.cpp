/*
 * Reads SOURCE_DATE_EPOCH into a SourceDate holding both Unix seconds and the matching FILETIME,
 * refusing any value that is not plain digits or that FILETIME cannot hold, and lets callers cap
 * file times at that date.
 */
#include "pack/source_date.h"

#include <cstdlib>
#include <string>

#include "host/file_times.h"
#include "tool_error.h"

namespace {

const char kVariableName[] = "SOURCE_DATE_EPOCH";
// Enough digits for every date FILETIME can hold, few enough that the value cannot overflow.
constexpr size_t kMostDigits = 15;

// The value as messages show it: printable ASCII kept, every other byte as \xNN.
std::string Shown(const std::string& value) {
  static const char kHex[] = "0123456789abcdef";
  std::string shown;
  for (unsigned char c : value) {
    // Quote and backslash are escaped as well, so the value can sit inside the message's quotes
    // unambiguously. A tab (0x09) shows as \x09.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      shown += std::string("\\x") + kHex[c >> 4] + kHex[c & 0xF];
    }
  }
  return shown;
}

bool IsDecimal(const std::string& value) {
  // Only digits pass, so the sign and leading spaces that strtoull would accept are refused.
  // Fifteen digits stay below 10^15, far inside 64 bits.
  if (value.empty() || value.size() > kMostDigits) return false;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<SourceDate> SourceDateFromEnvironment() {
  const char* raw = std::getenv(kVariableName);
  if (raw == nullptr) return std::nullopt;
  const std::string value = raw;
  SourceDate date;
  if (IsDecimal(value)) {
    date.unixSeconds = std::strtoull(value.c_str(), nullptr, 10);
    // A number too late for FILETIME fails the conversion and falls through to the same error.
    if (UnixTimeToFileTime(static_cast<int64_t>(date.unixSeconds), 0, date.fileTime)) return date;
  }
  throw ToolError(kVariableName, "is \"" + Shown(value) +
                                     "\", not a decimal number of seconds since 1970-01-01 00:00 UTC that a "
                                     "Windows file time can hold; set it to such a number or unset it");
}

FileTime ClampToSourceDate(const FileTime& time, const std::optional<SourceDate>& date) {
  // An equal time is kept as it is; only a strictly later one is replaced.
  if (date && FileTimeValue(time) > FileTimeValue(date->fileTime)) return date->fileTime;
  return time;
}
