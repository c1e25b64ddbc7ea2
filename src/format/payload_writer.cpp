/*
 * Writes the merge data file's header and entry records one byte at a time in little-endian order,
 * at the offsets that merge_format.h fixes, so the layout never depends on how the compiler lays
 * out a struct. Each name is copied without its NUL: the zero-filled space the caller passes
 * supplies the terminator and the padding.
 */
#include "format/payload_writer.h"

#include <cstring>
#include <stdexcept>

namespace {

void WriteFileTime(uint8_t* bytes, const FileTime& time) {
  WriteLittleEndian32(bytes, time.lowDateTime);
  WriteLittleEndian32(bytes + 4, time.highDateTime);
}

void WriteNameField(uint8_t* field, const std::string& name, const char* what) {
  // A 259-character name still leaves the field's last byte for its NUL, while a name of 260 or
  // more characters would leave the field with no NUL.
  if (name.size() >= kNameFieldSize) {
    throw std::invalid_argument(std::string(what) + " does not fit its 260-byte field: " + name);
  }
  // Only the name's characters are copied; the terminator and the padding come from the zeros
  // already in the field.
  std::memcpy(field, name.data(), name.size());
}

}  // namespace

void WriteLittleEndian32(uint8_t* bytes, uint32_t value) {
  // Low byte first: 0x12345678 becomes 78 56 34 12.
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
  bytes[2] = static_cast<uint8_t>(value >> 16);
  bytes[3] = static_cast<uint8_t>(value >> 24);
}

void WriteMergeFileHeader(uint8_t* header, uint32_t entryCount, const std::string& launchName) {
  WriteLittleEndian32(header + kHeaderEntryCountOffset, entryCount);
  WriteNameField(header + kHeaderLaunchNameOffset, launchName, "the launch name");
}

void WriteMergeFileEntry(uint8_t* record, uint32_t index, const FileTime& creationTime,
                         const FileTime& lastAccessTime, const FileTime& lastWriteTime, uint32_t sizeLow,
                         const std::string& relativePath) {
  WriteLittleEndian32(record + kEntryIndexOffset, index);
  WriteFileTime(record + kEntryCreationTimeOffset, creationTime);
  WriteFileTime(record + kEntryLastAccessTimeOffset, lastAccessTime);
  WriteFileTime(record + kEntryLastWriteTimeOffset, lastWriteTime);
  // Always 0, so an entry's size is held in sizeLow alone.
  WriteLittleEndian32(record + kEntrySizeHighOffset, 0);
  WriteLittleEndian32(record + kEntrySizeLowOffset, sizeLow);
  WriteNameField(record + kEntryRelativePathOffset, relativePath, "the relative path");
}
