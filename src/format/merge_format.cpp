/*
 * Reads and checks merge data files: a fixed-size header holding the entry count and launch name,
 * then a table of fixed-size entry records, then the entry contents end to end. Every multi-byte
 * number is read byte by byte as little-endian. CheckMergeFile runs its checks in a fixed order
 * (size, header, entry count, table bounds, launch name, each path, then contents length) and
 * returns the first refusal with the index of the entry at fault. OpenEntryTable, EntryRecord and
 * PassEntryContents carry the bounds state that the check builds on.
 */
#include "format/merge_format.h"

#include <cstring>

#include "format/name_rules.h"

namespace {

FileTime ReadFileTime(const uint8_t* bytes) {
  return FileTime{ReadLittleEndian32(bytes), ReadLittleEndian32(bytes + 4)};
}

// The sum is taken in 64 bits so that a length near 2^32 cannot wrap round to a small total and
// pass.
bool FitsFullPath(uint32_t directoryLength, uint32_t nameLength) {
  return static_cast<uint64_t>(directoryLength) + nameLength <= kMaxFullPathLength;
}

MergeCheckResult Refusal(MergeCheck check, uint32_t entry = 0) { return MergeCheckResult{check, entry}; }

}  // namespace

// Independent of host byte order and alignment: the bytes 01 02 03 04 give 0x04030201.
uint32_t ReadLittleEndian32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

MergeFileHeader ReadMergeFileHeader(const uint8_t* header) {
  MergeFileHeader result{};
  result.entryCount = ReadLittleEndian32(header + kHeaderEntryCountOffset);
  // The whole field is copied and may hold no NUL; callers measure it with NameFieldLength.
  std::memcpy(result.launchName, header + kHeaderLaunchNameOffset, kNameFieldSize);
  return result;
}

MergeFileEntry ReadMergeFileEntry(const uint8_t* record) {
  MergeFileEntry result{};
  result.index = ReadLittleEndian32(record + kEntryIndexOffset);
  result.creationTime = ReadFileTime(record + kEntryCreationTimeOffset);
  result.lastAccessTime = ReadFileTime(record + kEntryLastAccessTimeOffset);
  result.lastWriteTime = ReadFileTime(record + kEntryLastWriteTimeOffset);
  result.sizeHigh = ReadLittleEndian32(record + kEntrySizeHighOffset);
  result.sizeLow = ReadLittleEndian32(record + kEntrySizeLowOffset);
  std::memcpy(result.relativePath, record + kEntryRelativePathOffset, kNameFieldSize);
  return result;
}

// kNameFieldSize means the field is full with no terminator, which CheckMergeFile treats as an
// invalid name.
uint32_t NameFieldLength(const uint8_t* field) {
  const void* nul = std::memchr(field, 0, kNameFieldSize);
  return nul ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - field) : kNameFieldSize;
}

TableFault OpenEntryTable(const uint8_t* block, uint64_t length, EntryTable& table) {
  // Reset first, so that on any fault the table holds the block and length with a count and data
  // start of 0.
  table = EntryTable{block, length, 0, 0};
  if (length == 0) return TableFault::kEmpty;
  if (length < kHeaderSize) return TableFault::kHeaderTruncated;
  table.entryCount = ReadLittleEndian32(block + kHeaderEntryCountOffset);
  // In 64 bits, a table whose size overflows 32 bits also runs past the 32-bit length.
  table.dataStart = DataRegionOffset(table.entryCount);
  return table.dataStart > length ? TableFault::kTableTruncated : TableFault::kNone;
}

// No bounds check: valid only for an index below entryCount once OpenEntryTable has returned
// kNone.
const uint8_t* EntryRecord(const EntryTable& table, uint32_t index) {
  // Within the table, which lies below the 32-bit length, so the offset fits a size_t.
  return table.block + kHeaderSize + static_cast<size_t>(kEntrySize) * index;
}

// Adds only the low size word to a running 64-bit offset: with data starting at 1000, sizes 500
// and 600 and a length of 2000, the offset reaches 1500 and then 2100, so entry 1 is refused.
TableFault PassEntryContents(const EntryTable& table, uint32_t index, uint64_t& dataOffset) {
  dataOffset += ReadLittleEndian32(EntryRecord(table, index) + kEntrySizeLowOffset);
  return dataOffset > table.length ? TableFault::kDataTruncated : TableFault::kNone;
}

MergeCheckResult CheckMergeFile(const uint8_t* block, uint32_t length, uint32_t extractionDirectoryLength,
                                const LeadBytes& leadBytes) {
  EntryTable table;
  const TableFault fault = OpenEntryTable(block, length, table);
  if (fault == TableFault::kEmpty) return Refusal(MergeCheck::kEmpty);
  if (fault == TableFault::kHeaderTruncated) return Refusal(MergeCheck::kHeaderTruncated);
  // A zero count is reported before the table bounds are judged.
  if (table.entryCount == 0) return Refusal(MergeCheck::kNoEntries);
  if (fault == TableFault::kTableTruncated) return Refusal(MergeCheck::kTableTruncated);

  const uint8_t* launchName = block + kHeaderLaunchNameOffset;
  const uint32_t launchLength = NameFieldLength(launchName);
  // An empty launch name is allowed and means nothing is launched.
  if (launchLength != 0) {
    if (launchLength == kNameFieldSize ||
        !IsContainedRelativePath(reinterpret_cast<const char*>(launchName), launchLength, leadBytes)) {
      return Refusal(MergeCheck::kLaunchNameInvalid);
    }
    if (!FitsFullPath(extractionDirectoryLength, launchLength)) return Refusal(MergeCheck::kLaunchPathTooLong);
  }

  // Every name is checked before any contents, so a bad name is reported ahead of truncated data.
  for (uint32_t i = 0; i < table.entryCount; ++i) {
    const uint8_t* path = EntryRecord(table, i) + kEntryRelativePathOffset;
    const uint32_t pathLength = NameFieldLength(path);
    if (pathLength == kNameFieldSize ||
        !IsContainedRelativePath(reinterpret_cast<const char*>(path), pathLength, leadBytes)) {
      return Refusal(MergeCheck::kPathInvalid, i);
    }
    if (!FitsFullPath(extractionDirectoryLength, pathLength)) return Refusal(MergeCheck::kPathTooLong, i);
  }

  uint64_t dataEnd = table.dataStart;
  // dataEnd carries over from entry to entry, so each check covers all contents up to and
  // including that entry.
  for (uint32_t i = 0; i < table.entryCount; ++i) {
    if (PassEntryContents(table, i, dataEnd) == TableFault::kDataTruncated) return Refusal(MergeCheck::kDataTruncated, i);
  }
  return Refusal(MergeCheck::kOk);
}

const char* MergeCheckMessage(MergeCheck check) {
  switch (check) {
    case MergeCheck::kOk:
      return "";
    case MergeCheck::kEmpty:
      return "No data in the decompressed data file, extraction process aborted.";
    case MergeCheck::kHeaderTruncated:
      return "The data file is damaged (its header is incomplete), extraction process aborted.";
    case MergeCheck::kNoEntries:
      return "No files required to extract, process aborted.";
    case MergeCheck::kTableTruncated:
      return "The data file is damaged (its entry table is incomplete), extraction process aborted.";
    case MergeCheck::kLaunchNameInvalid:
      return "The data file names an invalid launch file, extraction process aborted.";
    case MergeCheck::kLaunchPathTooLong:
      return "The path of the launch file is too long, extraction process aborted.";
    case MergeCheck::kPathInvalid:
      return "The data file holds an invalid file name, extraction process aborted.";
    case MergeCheck::kPathTooLong:
      return "The path of a data file is too long, extraction process aborted.";
    case MergeCheck::kDataTruncated:
      return "The data file is damaged (its file contents are incomplete), extraction process aborted.";
  }
  // Reached only for a value outside the enumeration.
  return "";
}
