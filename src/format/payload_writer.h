// Writes the merge data file's fixed-layout pieces: the header and an entry record at their exact
// offsets (index as given, sizeHigh 0, names zero after their NUL).
#pragma once

#include <cstdint>
#include <string>

#include "format/merge_format.h"

void WriteLittleEndian32(uint8_t* bytes, uint32_t value);

// The header and one entry record, written at their fixed offsets into zero-filled space of
// kHeaderSize and kEntrySize bytes: index as given, sizeHigh 0, each name followed by zeros.
// Throw std::invalid_argument for a name that does not fit its 260-byte field.
void WriteMergeFileHeader(uint8_t* header, uint32_t entryCount, const std::string& launchName);
void WriteMergeFileEntry(uint8_t* record, uint32_t index, const FileTime& creationTime,
                         const FileTime& lastAccessTime, const FileTime& lastWriteTime, uint32_t sizeLow,
                         const std::string& relativePath);
