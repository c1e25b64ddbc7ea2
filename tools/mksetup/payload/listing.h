// What `list` prints: the launch name and every entry with its size and its three times, as text
// for people (ISO-8601 UTC to 100 ns, names in their display form) or as JSON with the raw FILETIME
// numbers beside.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "host/file_times.h"
#include "payload/payload_source.h"
#include "text/code_pages.h"
#include "text/name_display.h"

// "2024-05-06T07:08:09.1234567Z" for a FILETIME given as one 64-bit number.
std::string FormatFileTime(uint64_t fileTime);

void WriteListing(const LoadedPayload& payload, std::ostream& out, const CodePage* codePage = nullptr);
void WriteJsonListing(const LoadedPayload& payload, std::ostream& out, const CodePage* codePage = nullptr);
