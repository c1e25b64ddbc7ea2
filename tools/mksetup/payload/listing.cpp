/*
 * Formats a loaded payload for the `list` command, either as aligned text columns for people or as
 * a JSON document. Both writers walk the entries in their stored order and show each one's size
 * and its three times. Each time goes through FormatFileTime, which turns a count of 100-ns ticks
 * since 1601 into an ISO-8601 UTC string by a days-to-civil-date conversion. Names are read
 * through the optional code page, and JSON strings also escape quotes, backslashes and every
 * control character.
 */
#include "payload/listing.h"

#include <cstdio>

#include "text/setup_advice.h"

namespace {

// A FILETIME counts 100-ns ticks, so ten million make a second; the remainder becomes the seven
// fractional digits.
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kSecondsPerDay = 86400;
// Days from 0000-03-01 (the start of the proleptic Gregorian era used below) to 1601-01-01.
constexpr int64_t kDaysToFileTimeEpoch = 584694;

void AppendJsonEscape(std::string& out, uint32_t value) {
  char escaped[8];
  std::snprintf(escaped, sizeof(escaped), "\\u%04X", static_cast<unsigned>(value));
  out += escaped;
}

// JSON's own escapes: the quote and the backslash first, then \u00NN for every control character
// (C0, DEL and C1 alike), so that the text stays lossless for a reader and harmless on a terminal.
std::string JsonString(const std::string& bytes, const CodePage* codePage) {
  std::string quoted;
  for (char c : NameText(bytes, codePage)) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "\"" + EscapeControls(quoted, AppendJsonEscape) + "\"";
}

// Writes two members per time, the text and the raw number beside it, e.g. "creationTime": "…",
// "creationTimeFileTime": 0.
void WriteJsonTime(std::ostream& out, const char* name, const FileTime& time) {
  const uint64_t value = FileTimeValue(time);
  out << "\"" << name << "\": \"" << FormatFileTime(value) << "\", \"" << name << "FileTime\": " << value;
}

}  // namespace

// Days to civil date after Howard Hinnant's algorithm, counted in 400-year eras from 0000-03-01.
std::string FormatFileTime(uint64_t fileTime) {
  const uint64_t ticks = fileTime % kTicksPerSecond;
  const uint64_t seconds = fileTime / kTicksPerSecond;
  const uint64_t secondOfDay = seconds % kSecondsPerDay;
  // Worked for fileTime 0: days is 584694, era 4, dayOfEra 306, yearOfEra 0, dayOfYear 306,
  // monthIndex 10, day 1, month 1, year 1601, giving 1601-01-01T00:00:00.0000000Z.
  const int64_t days = static_cast<int64_t>(seconds / kSecondsPerDay) + kDaysToFileTimeEpoch;
  const int64_t era = days / 146097;
  const int64_t dayOfEra = days - era * 146097;
  // The year within the 400-year era, 0 to 399, after taking out the leap days counted so far.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[48];
  std::snprintf(text, sizeof(text), "%04lld-%02lld-%02lldT%02llu:%02llu:%02llu.%07lluZ", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day),
                static_cast<unsigned long long>(secondOfDay / 3600), static_cast<unsigned long long>(secondOfDay / 60 % 60),
                static_cast<unsigned long long>(secondOfDay % 60), static_cast<unsigned long long>(ticks));
  return text;
}

void WriteListing(const LoadedPayload& payload, std::ostream& out, const CodePage* codePage) {
  const MergeContents& contents = payload.contents;
  out << "launch: " << (contents.launchName.empty() ? "(none)" : DisplayName(contents.launchName, codePage)) << "\n";
  uint64_t total = 0;
  // The name is written after the formatted columns rather than inside snprintf, so a long name is
  // never cut at the buffer's size.
  char line[160];
  std::snprintf(line, sizeof(line), "%12s  %-28s  %-28s  %-28s  %s\n", "size", "created", "last access",
                "last write", "name");
  out << line;
  for (const StoredEntry& entry : contents.entries) {
    // Only the low 32 bits of each size are shown and added up.
    std::snprintf(line, sizeof(line), "%12lu  %-28s  %-28s  %-28s  ", static_cast<unsigned long>(entry.fields.sizeLow),
                  FormatFileTime(FileTimeValue(entry.fields.creationTime)).c_str(),
                  FormatFileTime(FileTimeValue(entry.fields.lastAccessTime)).c_str(),
                  FormatFileTime(FileTimeValue(entry.fields.lastWriteTime)).c_str());
    out << line << DisplayName(entry.relativePath, codePage) << "\n";
    // The total is 64-bit, so many sizes near 4 GiB add up without wrapping.
    total += entry.fields.sizeLow;
  }
  out << contents.entries.size() << (contents.entries.size() == 1 ? " file, " : " files, ") << total << " bytes ("
      << payload.stream.size << " bytes compressed)\n";
  out << PauseEstimate(contents.entries.size()) << "\n";
}

void WriteJsonListing(const LoadedPayload& payload, std::ostream& out, const CodePage* codePage) {
  const MergeContents& contents = payload.contents;
  out << "{\n  \"launchName\": " << JsonString(contents.launchName, codePage) << ",\n";
  out << "  \"compressedSize\": " << payload.stream.size << ",\n";
  out << "  \"expandedSize\": " << payload.table.expandedSize << ",\n";
  out << "  \"pauseMilliseconds\": " << PauseMilliseconds(contents.entries.size()) << ",\n";
  out << "  \"entries\": [";
  for (size_t i = 0; i < contents.entries.size(); ++i) {
    const StoredEntry& entry = contents.entries[i];
    // The comma goes before every element but the first, so the array has no trailing comma.
    out << (i == 0 ? "\n" : ",\n") << "    {\"index\": " << i << ", \"relativePath\": " << JsonString(entry.relativePath, codePage)
        << ", \"size\": " << entry.fields.sizeLow << ", ";
    WriteJsonTime(out, "creationTime", entry.fields.creationTime);
    out << ", ";
    WriteJsonTime(out, "lastAccessTime", entry.fields.lastAccessTime);
    out << ", ";
    WriteJsonTime(out, "lastWriteTime", entry.fields.lastWriteTime);
    out << "}";
  }
  // With no entries the array closes on the same line as "[]".
  out << (contents.entries.empty() ? "]\n}\n" : "\n  ]\n}\n");
}
