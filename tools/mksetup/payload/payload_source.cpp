/*
 * Finds the compressed payload in a file and expands it. LocatePayloadStream decides where the
 * zlib stream lies: a file not starting with "MZ" is taken whole, while a program must carry
 * exactly one SETUP 2000 resource, whose file offset and size are used. ReadPayload inflates that
 * region piece by piece, keeping only the header and entry table and optionally passing every
 * piece to a caller's sink; ReadMergeContents then parses the kept bytes into entries with their
 * data offsets. InflatePayload instead keeps the whole expansion in memory. Failures are ToolError
 * naming the path.
 */
#include "payload/payload_source.h"

#include <algorithm>

#include "host/files.h"
#include "payload/payload_inflater.h"
#include "pe/pe_writer.h"
#include "text/name_display.h"
#include "tool_error.h"

namespace {

using PayloadLanguages = std::map<ResourceName, ResourceLocation>;

// Resources are nested as type, name, language; returns the languages of SETUP 2000, or null when
// the type or the name is absent.
const PayloadLanguages* FindPayloadLanguages(const ResourceLayout& layout) {
  const auto type = layout.find(ResourceName::Ascii(kPayloadResourceType));
  if (type == layout.end()) return nullptr;
  const auto name = type->second.find(ResourceName::Id(kPayloadResourceId));
  if (name == type->second.end()) return nullptr;
  return &name->second;
}

// Keeps the front of the expansion until the header and the whole entry table are in: growing
// with what arrives, so a hostile count takes no more memory than the stream really expands to.
class TableKeeper : public ByteSink {
 public:
  explicit TableKeeper(std::vector<uint8_t>& table) : table_(table) {}
  // Loops because the wanted length grows: first the header alone, then, once it is in, the header
  // plus the whole table its count implies.
  void Write(const uint8_t* data, size_t size) override {
    while (size != 0) {
      const uint64_t wanted = Wanted();
      // Once the table is complete, the rest of this piece and every later piece are dropped.
      if (table_.size() >= wanted) return;
      const size_t taken = static_cast<size_t>(std::min<uint64_t>(size, wanted - table_.size()));
      table_.insert(table_.end(), data, data + taken);
      data += taken;
      size -= taken;
    }
  }

 private:
  uint64_t Wanted() const {
    if (table_.size() < kHeaderSize) return kHeaderSize;
    // If the stream ends before this length, the bytes kept stay short and ReadMergeContents
    // reports the table as truncated.
    return DataRegionOffset(ReadLittleEndian32(table_.data() + kHeaderEntryCountOffset));
  }
  std::vector<uint8_t>& table_;
};

}  // namespace

PayloadStream LocatePayloadStream(const RandomAccessBytes& file, const std::string& path) {
  PayloadStream result;
  result.size = file.Size();
  // An empty file is refused before its first bytes are looked at.
  if (result.size == 0) throw ToolError(path, "the file is empty");
  uint8_t magic[2] = {0, 0};
  // A one-byte file leaves the magic zero and is taken as a bare data file.
  if (result.size >= 2) file.ReadAt(0, magic, sizeof magic);
  // Without "MZ" the whole file, result.size bytes, is the stream.
  if (magic[0] != 'M' || magic[1] != 'Z') return result;
  ResourceLayout layout;
  try {
    layout = ReadResourceLayout(ReadPeHeaders(file), file);
  } catch (const PeError& error) {
    throw ToolError(path, error.what());
  }
  const PayloadLanguages* languages = FindPayloadLanguages(layout);
  if (!languages || languages->empty()) {
    throw ToolError(path, "the program carries no payload (no resource \"SETUP\" 2000)");
  }
  // Several languages are refused because the setup program would choose one of them.
  if (languages->size() > 1) {
    throw ToolError(path, "the program carries " + std::to_string(languages->size()) +
                              " payload resources in different languages; the setup program would pick one of them");
  }
  const auto& only = *languages->begin();
  result.inProgram = true;
  result.language = only.first.id;
  result.offset = only.second.fileOffset;
  result.size = only.second.size;
  if (result.size == 0) throw ToolError(path, "the payload resource is empty");
  return result;
}

InflatedPayload InflatePayload(const std::vector<uint8_t>& stream, const std::string& path) {
  MemorySource source(stream.data(), stream.size());
  PayloadInflater inflater(source, path);
  InflatedPayload result;
  const uint8_t* piece;
  size_t size;
  while (inflater.Next(piece, size)) result.merge.insert(result.merge.end(), piece, piece + size);
  result.trailingBytes = inflater.trailingBytes();
  return result;
}

// length is the full expanded size, which can exceed merge.size() when the caller kept only the
// front, as ReadPayload does.
MergeContents ReadMergeContents(const std::vector<uint8_t>& merge, uint64_t length, const std::string& path) {
  EntryTable table;
  const TableFault fault = OpenEntryTable(merge.data(), length, table);
  if (fault == TableFault::kEmpty) throw ToolError(path, "the data file is empty");
  if (fault == TableFault::kHeaderTruncated) {
    throw ToolError(path, "the data file is " + std::to_string(length) + " bytes, shorter than its " +
                              std::to_string(kHeaderSize) + "-byte header");
  }
  MergeContents contents;
  // The header is read before the table fault is raised, since that message quotes the header's
  // entry count.
  const MergeFileHeader header = ReadMergeFileHeader(merge.data());
  contents.entryCount = header.entryCount;
  const uint32_t launchLength = NameFieldLength(merge.data() + kHeaderLaunchNameOffset);
  contents.launchName.assign(header.launchName, launchLength);
  // False when the name fills its whole field with no NUL.
  contents.launchTerminated = launchLength < kNameFieldSize;

  if (fault == TableFault::kTableTruncated) {
    throw ToolError(path, "the header counts " + std::to_string(header.entryCount) + " entries, whose table ends at byte " +
                              std::to_string(table.dataStart) + ", but the data file has only " + std::to_string(length) +
                              " bytes");
  }
  // PassEntryContents moves offset past each entry's contents, so each dataOffset is the data
  // start plus the sizes before it: data starting at 1000 with sizes 10 and 20 gives offsets 1000
  // and 1010 and dataEnd 1030.
  uint64_t offset = table.dataStart;
  for (uint32_t i = 0; i < table.entryCount; ++i) {
    const uint8_t* record = EntryRecord(table, i);
    StoredEntry entry;
    entry.fields = ReadMergeFileEntry(record);
    const uint32_t pathLength = NameFieldLength(record + kEntryRelativePathOffset);
    entry.relativePath.assign(entry.fields.relativePath, pathLength);
    entry.pathTerminated = pathLength < kNameFieldSize;
    entry.dataOffset = offset;
    if (PassEntryContents(table, i, offset) == TableFault::kDataTruncated) {
      // No code page is known here, so the name is shown from its raw bytes.
      throw ToolError(path, "the contents of entry " + std::to_string(i) + " (\"" + DisplayName(entry.relativePath, nullptr) +
                                "\") end at byte " + std::to_string(offset) + ", past the end of the data file (" +
                                std::to_string(length) + " bytes)");
    }
    contents.entries.push_back(std::move(entry));
  }
  // CheckRecords compares dataEnd against the expanded size to find bytes after the last entry.
  contents.dataEnd = offset;
  return contents;
}

LoadedPayload ReadPayload(const RandomAccessBytes& file, const PayloadStream& stream, const std::string& path,
                          ByteSink* expansion) {
  LoadedPayload payload;
  payload.stream = stream;
  RegionSource source(file, stream.offset, stream.size);
  PayloadInflater inflater(source, path);
  TableKeeper table(payload.table.bytes);
  const uint8_t* piece;
  size_t size;
  while (inflater.Next(piece, size)) {
    table.Write(piece, size);
    // The caller's sink gets every piece, including all the contents after the table.
    if (expansion) expansion->Write(piece, size);
  }
  // The size comes from the inflater, not from the kept bytes, which stop after the table.
  payload.table.expandedSize = inflater.expandedSize();
  payload.table.trailingBytes = inflater.trailingBytes();
  payload.contents = ReadMergeContents(payload.table.bytes, payload.table.expandedSize, path);
  return payload;
}

LoadedPayload LoadPayload(const RandomAccessBytes& file, const std::string& path) {
  return ReadPayload(file, LocatePayloadStream(file, path), path);
}

LoadedPayload LoadPayload(const std::string& path) {
  const InputFile file(path);
  return LoadPayload(file, path);
}
