#include "pack/chunk_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr size_t kStoredBlockMax = 65535;
// Already-compressed content is recognised per probe: small enough to follow file boundaries in a
// folder of mixed files, large enough for a byte histogram to tell noise from structure.
constexpr size_t kProbeSize = 65536;
constexpr size_t kMatchHashBits = 14;
// zlib's inflate reports in `data_type`, when it stops with Z_BLOCK: the unused bits of the last
// byte it took, whether the block it last began is the final one, and whether it stopped between
// blocks.
constexpr int kUnusedBitsMask = 7;
constexpr int kInFinalBlock = 64;
constexpr int kAtBlockBoundary = 128;
// An empty stored block after its 3 header bits and the padding: LEN 0 and NLEN 0xFFFF.
constexpr uint8_t kEmptyStoredLengths[4] = {0x00, 0x00, 0xFF, 0xFF};
constexpr size_t kScanPieceSize = 65536;

// A stretch of a chunk that is either deflated or stored as it is.
struct Segment {
  size_t begin;
  size_t length;
  bool stored;
};

// Near-uniform bytes: the sum of the squared byte counts stays within 1/128 of what equally
// frequent bytes give (plus sampling noise), so Huffman coding could save at most about 0.15 %.
// Integers only, so every platform decides alike.
bool HasFlatHistogram(const uint8_t* data, size_t length) {
  uint32_t counts[256] = {};
  for (size_t i = 0; i < length; ++i) ++counts[data[i]];
  uint64_t squares = 0;
  for (uint32_t count : counts) squares += static_cast<uint64_t>(count) * count;
  const uint64_t n = length;
  return squares * 256 * 128 <= n * n * 129 + n * 256 * 128;
}

// Flat histograms also come from data that repeats itself (a table of all byte values, a block
// copied twice), which deflate shrinks to almost nothing. Counts positions whose next four bytes
// occurred earlier in the probe, remembering the last place of each hashed four-byte sequence.
bool HasFewRepeats(const uint8_t* data, size_t length) {
  if (length < 4) return true;
  std::vector<uint32_t> last(size_t{1} << kMatchHashBits, UINT32_MAX);
  size_t repeats = 0;
  for (size_t i = 0; i + 4 <= length; ++i) {
    const uint32_t word = static_cast<uint32_t>(data[i]) | (static_cast<uint32_t>(data[i + 1]) << 8) |
                          (static_cast<uint32_t>(data[i + 2]) << 16) | (static_cast<uint32_t>(data[i + 3]) << 24);
    const uint32_t hash = (word * 2654435761u) >> (32 - kMatchHashBits);
    const uint32_t previous = last[hash];
    if (previous != UINT32_MAX && std::memcmp(data + previous, data + i, 4) == 0) ++repeats;
    last[hash] = static_cast<uint32_t>(i);
  }
  return repeats < length / 512;
}

bool IsIncompressible(const uint8_t* data, size_t length) {
  return length == kProbeSize && HasFlatHistogram(data, length) && HasFewRepeats(data, length);
}

// Splits a chunk into runs of probes that deflate would not shrink and runs of the rest.
std::vector<Segment> PlanSegments(const uint8_t* data, size_t length) {
  std::vector<Segment> segments;
  for (size_t offset = 0; offset < length; offset += kProbeSize) {
    const size_t probe = std::min(kProbeSize, length - offset);
    const bool stored = IsIncompressible(data + offset, probe);
    if (!segments.empty() && segments.back().stored == stored) {
      segments.back().length += probe;
    } else {
      segments.push_back(Segment{offset, probe, stored});
    }
  }
  return segments;
}

// Stored blocks: the data as it is, 5 bytes per 64 KiB, leaving the stream byte-aligned.
void StoreSegment(const uint8_t* data, size_t length, bool last, std::vector<uint8_t>& out) {
  size_t offset = 0;
  do {
    const size_t block = std::min(length - offset, kStoredBlockMax);
    const bool final = last && offset + block == length;
    out.push_back(final ? 1 : 0);
    out.push_back(static_cast<uint8_t>(block));
    out.push_back(static_cast<uint8_t>(block >> 8));
    out.push_back(static_cast<uint8_t>(~block));
    out.push_back(static_cast<uint8_t>(~block >> 8));
    out.insert(out.end(), data + offset, data + offset + block);
    offset += block;
  } while (offset < length);
}

// Where the final block of a raw deflate stream begins (in bits from its start) and how many
// unused bits its last byte has, found by expanding it with zlib block by block. The expansion
// also proves that the encoder's output gives back exactly `expanded` bytes.
struct FinalBlock {
  uint64_t startBit = 0;
  int padBits = 0;
};

bool FindFinalBlock(const uint8_t* deflated, size_t length, size_t expanded, FinalBlock& found) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) throw std::bad_alloc();
  std::vector<uint8_t> piece(kScanPieceSize);
  stream.next_in = const_cast<Bytef*>(deflated);
  stream.avail_in = static_cast<uInt>(length);
  bool ended = false;
  for (;;) {
    stream.next_out = piece.data();
    stream.avail_out = static_cast<uInt>(piece.size());
    const int result = inflate(&stream, Z_BLOCK);
    if (result != Z_OK) break;
    if (stream.data_type & kAtBlockBoundary) {
      const uint64_t bit = uint64_t{length - stream.avail_in} * 8 - (stream.data_type & kUnusedBitsMask);
      if (stream.data_type & kInFinalBlock) {
        found.padBits = stream.data_type & kUnusedBitsMask;
        ended = stream.avail_in == 0;
        break;
      }
      found.startBit = bit;
    }
  }
  const bool whole = ended && stream.total_out == expanded;
  inflateEnd(&stream);
  return whole;
}

// Makes the final block of the deflate data from `begin` to the end of `out` an ordinary one and
// closes it with an empty stored block, which ends on a byte boundary. Its 3 header bits go into
// the padding where that has room, else into one more byte.
bool JoinableEnd(std::vector<uint8_t>& out, size_t begin, size_t expanded) {
  FinalBlock final;
  if (!FindFinalBlock(out.data() + begin, out.size() - begin, expanded, final)) return false;
  out[begin + final.startBit / 8] &= static_cast<uint8_t>(~(1u << (final.startBit % 8)));
  if (final.padBits > 0) out.back() &= static_cast<uint8_t>((1u << (8 - final.padBits)) - 1);
  if (final.padBits < 3) out.push_back(0);
  out.insert(out.end(), std::begin(kEmptyStoredLengths), std::end(kEmptyStoredLengths));
  return true;
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

bool DeflateSegment(libdeflate_compressor* compressor, const uint8_t* data, size_t length, bool last,
                    std::vector<uint8_t>& out) {
  const size_t begin = out.size();
  out.resize(begin + libdeflate_deflate_compress_bound(compressor, length));
  const size_t written = libdeflate_deflate_compress(compressor, data, length, out.data() + begin, out.size() - begin);
  out.resize(begin + written);
  if (written == 0) return false;
  return last || JoinableEnd(out, begin, length);
}

}  // namespace

std::string CompressorVersion() { return std::string("libdeflate ") + LIBDEFLATE_VERSION_STRING; }

bool DeflateChunk(const uint8_t* data, size_t length, bool last, int level, std::vector<uint8_t>& out) {
  if (length == 0) {
    StoreSegment(data, 0, last, out);
    return true;
  }
  const std::vector<Segment> segments = PlanSegments(data, length);
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor;
  for (size_t i = 0; i < segments.size(); ++i) {
    const Segment& segment = segments[i];
    const bool final = last && i + 1 == segments.size();
    if (segment.stored) {
      StoreSegment(data + segment.begin, segment.length, final, out);
      continue;
    }
    if (!compressor) {
      compressor.reset(libdeflate_alloc_compressor(level));
      if (!compressor) throw std::bad_alloc();
    }
    if (!DeflateSegment(compressor.get(), data + segment.begin, segment.length, final, out)) return false;
  }
  return true;
}
