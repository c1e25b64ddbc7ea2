/*
 * Builds a merge data file in memory and wraps it in one zlib stream. BuildMergeFile has
 * CheckedMergeFileLength total the entry table's offset and every entry's contents, refusing
 * anything past kMaxMergeFileLength. It then allocates the whole file zero-filled and writes the
 * header, one table record per entry, and the contents back to back in entry order.
 * CompressPayload deflates that buffer in a single call into a buffer sized by zlib's bound, then
 * trims it to what was written.
 */
#include "payload_builder.h"

#include <zlib.h>

#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// Each contents size is checked on its own before it is added. Before each addition the running
// 64-bit sum is at most kMaxMergeFileLength, and so is the addend, so the sum cannot wrap. The
// table offset is checked first, so a huge entry count fails with its own message.
uint64_t CheckedMergeFileLength(const std::vector<PayloadEntry>& entries) {
  uint64_t length = DataRegionOffset(entries.size());
  if (length > kMaxMergeFileLength) throw std::invalid_argument("the entry table would reach 4 GiB");
  for (const PayloadEntry& entry : entries) {
    if (entry.contents.size() > kMaxMergeFileLength) {
      throw std::invalid_argument("the contents of " + entry.relativePath + " do not fit a 32-bit size");
    }
    length += entry.contents.size();
    if (length > kMaxMergeFileLength) throw std::invalid_argument("the merge data file would reach 4 GiB");
  }
  return length;
}

}  // namespace

std::vector<uint8_t> BuildMergeFile(const std::string& launchName, const std::vector<PayloadEntry>& entries) {
  std::vector<uint8_t> file(static_cast<size_t>(CheckedMergeFileLength(entries)), 0);
  WriteMergeFileHeader(&file[0], static_cast<uint32_t>(entries.size()), launchName);

  // Contents follow the table in entry order. With a 1-byte entry and then a 3-byte entry, the
  // first lands at DataRegionOffset(2) and the second one byte later.
  size_t dataOffset = static_cast<size_t>(DataRegionOffset(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const PayloadEntry& entry = entries[i];
    WriteMergeFileEntry(&file[kHeaderSize + kEntrySize * i], static_cast<uint32_t>(i), entry.creationTime,
                        entry.lastAccessTime, entry.lastWriteTime, static_cast<uint32_t>(entry.contents.size()),
                        entry.relativePath);
    // When an empty entry comes last, dataOffset equals file.size(), and &file[dataOffset] would
    // index past the end; skipping the copy for empty contents never forms that index.
    if (!entry.contents.empty()) {
      std::memcpy(&file[dataOffset], entry.contents.data(), entry.contents.size());
    }
    dataOffset += entry.contents.size();
  }
  return file;
}

std::vector<uint8_t> CompressPayload(const std::vector<uint8_t>& mergeFile) {
  if (mergeFile.size() > kMaxMergeFileLength) throw std::invalid_argument("the merge data file reaches 4 GiB");

  z_stream stream{};
  // Level 9 with the 32 KiB window is what makes the header read 0x78 0xDA.
  const int init = deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY);
  if (init == Z_MEM_ERROR) throw std::bad_alloc();
  if (init != Z_OK) throw std::runtime_error("deflateInit2 failed");

  // The bound of an input close to 4 GiB wraps where uLong has 32 bits (Windows) and outgrows
  // avail_out where it has 64.
  const uLong bound = deflateBound(&stream, static_cast<uLong>(mergeFile.size()));
  if (bound < mergeFile.size() || static_cast<uint64_t>(bound) > kMaxMergeFileLength) {
    deflateEnd(&stream);
    throw std::invalid_argument("the merge data file is too large to compress in one piece");
  }
  std::vector<uint8_t> compressed(bound);

  // With room for the bound, one call with Z_FINISH takes the whole input to the stream's end.
  stream.next_in = const_cast<Bytef*>(mergeFile.data());
  stream.avail_in = static_cast<uInt>(mergeFile.size());
  stream.next_out = compressed.data();
  stream.avail_out = static_cast<uInt>(compressed.size());
  const int result = deflate(&stream, Z_FINISH);
  const uLong written = stream.total_out;
  // deflateEnd runs before the result is checked, so the stream's memory is released on the
  // throwing path as well.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate did not finish the stream");

  compressed.resize(written);
  return compressed;
}
