// SOURCE_DATE_EPOCH, the reproducible-builds convention for a build's date: read from the
// environment once, and the latest time a packed program may carry, so that the same folder
// packs into the same bytes on any machine, at any time, from any checkout.
#pragma once

#include <cstdint>
#include <optional>

#include "format/merge_format.h"

struct SourceDate {
  uint64_t unixSeconds = 0;
  FileTime fileTime{};
};

// The date that SOURCE_DATE_EPOCH names, or none when it is unset. Throws ToolError for a value
// that is not a decimal number of seconds since 1970-01-01 that FILETIME can hold: a date that
// was asked for is never silently dropped.
std::optional<SourceDate> SourceDateFromEnvironment();

// `time`, or the source date when `time` is later.
FileTime ClampToSourceDate(const FileTime& time, const std::optional<SourceDate>& date);
