// Whole payloads built in memory for the tests, the fuzz seeds and the benchmarks: the merge data
// file in its exact layout and the zlib stream around it. No product links this; the packer
// assembles its data file in pieces of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/payload_writer.h"

struct PayloadEntry {
  std::string relativePath;
  FileTime creationTime;
  FileTime lastAccessTime;
  FileTime lastWriteTime;
  std::vector<uint8_t> contents;
};

// Throws std::invalid_argument when a name does not fit its 260-byte field or the file would
// not fit 32-bit sizes. Writes what it is given otherwise (empty contents, unsafe names), so tests
// can build damaged payloads.
std::vector<uint8_t> BuildMergeFile(const std::string& launchName, const std::vector<PayloadEntry>& entries);

// One zlib stream at maximum compression, 32 KiB window, no dictionary: it begins 0x78 0xDA.
// Throws std::invalid_argument for an input of 4 GiB or more, std::bad_alloc when zlib runs out
// of memory.
std::vector<uint8_t> CompressPayload(const std::vector<uint8_t>& mergeFile);
