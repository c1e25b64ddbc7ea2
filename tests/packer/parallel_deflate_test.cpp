#include "pack/compressor.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "inflate/zlib_engine.h"
#include "pack/chunk_deflate.h"
#include "pack/stream_limit.h"
#include "packer_test_support.h"
#include "tool_error.h"

namespace {

const size_t kChunk = static_cast<size_t>(DeflateChunkSize(kDefaultDeflateLevel));

std::vector<uint8_t> ZlibInflate(const std::vector<uint8_t>& stream, size_t expectedSize) {
  std::vector<uint8_t> out(expectedSize + 1);
  uLongf length = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &length, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
  out.resize(length);
  return out;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& data, unsigned threads) {
  return CompressParallel(data.data(), data.size(), threads);
}

// Sizes around the joins: one byte, just under, at and over a chunk, several chunks and a tail.
TEST(ParallelDeflate, RoundTripsThroughZlibAtEveryChunkBoundary) {
  const std::vector<uint8_t> mix = RealisticMix(3 * kChunk + 777);
  for (size_t size : {size_t{0}, size_t{1}, kChunk - 1, kChunk, kChunk + 1,
                      3 * kChunk + 777}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> data(mix.begin(), mix.begin() + static_cast<std::ptrdiff_t>(size));
    const std::vector<uint8_t> stream = Compress(data, 2);
    ASSERT_GE(stream.size(), 6u);
    EXPECT_EQ(stream[0], 0x78);
    EXPECT_EQ(stream[1], 0xDA);
    const uint32_t adler = static_cast<uint32_t>(adler32(1, data.data(), static_cast<uInt>(data.size())));
    EXPECT_EQ(stream[stream.size() - 4], static_cast<uint8_t>(adler >> 24));
    EXPECT_EQ(stream[stream.size() - 1], static_cast<uint8_t>(adler));
    EXPECT_EQ(ZlibInflate(stream, size), data);
  }
}

TEST(ParallelDeflate, ExpandsWithTheSetupProgramsInflater) {
  TempFolder folder;
  const std::vector<uint8_t> data = RealisticMix(2 * kChunk + 4099);
  WriteWholeFile(folder.File("stream"), Compress(data, 3));
  ASSERT_EQ(InflateFileToFile(folder.File("stream").c_str(), folder.File("merge").c_str()), 0);
  EXPECT_EQ(ReadWholeFile(folder.File("merge")), data);
}

TEST(ParallelDeflate, GivesTheSameBytesForAnyThreadCount) {
  const std::vector<uint8_t> data = RealisticMix(5 * kChunk + 12345);
  const std::vector<uint8_t> one = Compress(data, 1);
  // 1024 once made a 32-bit packer's batch 4 GiB, which wrapped to none at all.
  for (unsigned threads : {2u, 7u, 1024u, 0u}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(Compress(data, threads), one);
  }
}

// A zlib stream of `pieces` deflated one by one and joined, as the compressor joins its chunks.
std::vector<uint8_t> JoinedStream(const std::vector<std::vector<uint8_t>>& pieces, int level) {
  std::vector<uint8_t> stream = {0x78, ZlibHeaderFlags(level)};
  uLong adler = 1;
  for (size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_TRUE(DeflateChunk(pieces[i].data(), pieces[i].size(), i + 1 == pieces.size(), level, stream));
    adler = adler32(adler, pieces[i].data(), static_cast<uInt>(pieces[i].size()));
  }
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<uint8_t>(adler >> shift));
  return stream;
}

std::vector<uint8_t> Joined(const std::vector<std::vector<uint8_t>>& pieces) {
  std::vector<uint8_t> all;
  for (const std::vector<uint8_t>& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& data, size_t begin, size_t end) {
  return std::vector<uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(begin), data.begin() + static_cast<std::ptrdiff_t>(end));
}

// The joins where they are hardest: inside what would be one match, before a one-byte piece, between
// hundreds of tiny pieces (static blocks ending at every bit position), and after noise too short
// for the probe, which libdeflate itself stores; each at every level, read back by zlib alone.
TEST(ParallelDeflate, JoinedPiecesExpandWithZlibAtEveryLevel) {
  std::vector<uint8_t> repeated = TextLikeData(3000, 21);
  repeated.insert(repeated.end(), repeated.begin(), repeated.end());
  std::vector<std::vector<uint8_t>> tiny;
  for (uint32_t i = 0; i < 300; ++i) tiny.push_back(i % 3 ? TextLikeData(1 + i % 37, i) : NoiseData(1 + i % 11, i));
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> pieces;
  };
  const std::vector<Case> cases = {
      {"a join inside a match", {Slice(repeated, 0, 4500), Slice(repeated, 4500, 6000)}},
      {"a one-byte last piece", {TextLikeData(70000, 22), {'x'}}},
      {"hundreds of tiny pieces", tiny},
      {"noise that libdeflate stores", {NoiseData(50000, 23), TextLikeData(5000, 24)}},
  };
  for (const Case& test : cases) {
    for (int level = 1; level <= kMaxDeflateLevel; ++level) {
      SCOPED_TRACE(std::string(test.name) + " at level " + std::to_string(level));
      const std::vector<uint8_t> data = Joined(test.pieces);
      EXPECT_EQ(ZlibInflate(JoinedStream(test.pieces, level), data.size()), data);
    }
  }
  // The noise went out in stored blocks: its 5-byte frame and the empty block's 5 bytes at the join.
  const std::vector<uint8_t> noise = NoiseData(50000, 23);
  std::vector<uint8_t> stored;
  ASSERT_TRUE(DeflateChunk(noise.data(), noise.size(), false, 9, stored));
  EXPECT_EQ(stored.size(), noise.size() + 10);
}

// Real chunk boundaries at every level, with text repeated across the first one.
TEST(ParallelDeflate, RoundTripsAcrossChunksAtEveryLevel) {
  std::vector<uint8_t> data = TextLikeData(kChunk + 20000, 26);
  std::copy(data.begin(), data.begin() + 40000, data.end() - 40000);
  for (int level = 1; level <= kMaxDeflateLevel; ++level) {
    SCOPED_TRACE(level);
    const std::vector<uint8_t> stream = CompressParallel(data.data(), data.size(), 2, nullptr, level);
    EXPECT_EQ(ZlibInflate(stream, data.size()), data);
  }
}

// The Linux and the Windows packer of one release write the same bytes: the CRC-32 of each stream
// as the native build of libdeflate 1.14 made it.
TEST(ParallelDeflate, GivesTheNativeBuildsBytesOnEveryPlatform) {
  const std::vector<uint8_t> data = RealisticMix(kChunk + 70000);
  const struct {
    int level;
    uint32_t crc;
  } expected[] = {{1, 0x0684C766u}, {9, 0x9E08D45Du}, {12, 0xB6600E21u}};
  for (const auto& stream : expected) {
    const std::vector<uint8_t> bytes = CompressParallel(data.data(), data.size(), 2, nullptr, stream.level);
    EXPECT_EQ(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())), stream.crc) << "level " << stream.level;
  }
}

// Already-compressed bytes go out as stored blocks: 5 bytes of framing per 64 KiB and no more.
TEST(ParallelDeflate, StoresNoiseWithOnlyBlockFraming) {
  const size_t size = 2 * kChunk;
  const std::vector<uint8_t> stream = Compress(NoiseData(size, 5), 2);
  const size_t blocks = 2 * ((kChunk + 65534) / 65535);
  EXPECT_LE(stream.size(), 2 + size + 5 * blocks + 4);
  EXPECT_EQ(ZlibInflate(stream, size), NoiseData(size, 5));
}

// Every byte value equally often, yet deflate shrinks it to almost nothing: a flat histogram alone
// must not send data to stored blocks.
TEST(ParallelDeflate, StillCompressesRepeatsWithAFlatHistogram) {
  std::vector<uint8_t> data;
  const std::vector<uint8_t> block = NoiseData(4096, 6);
  while (data.size() < kChunk) data.insert(data.end(), block.begin(), block.end());
  std::vector<uint8_t> counting(kChunk);
  for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<uint8_t>(i);
  data.insert(data.end(), counting.begin(), counting.end());

  const std::vector<uint8_t> stream = Compress(data, 2);
  EXPECT_LT(stream.size(), data.size() / 50);
  EXPECT_EQ(ZlibInflate(stream, data.size()), data);
}

// Hands out the data piece by piece, checking at every request how far it has run ahead of what
// the sink has already expanded: the compressor may hold two batches, never the whole input.
class ReadAheadSource : public ByteSource {
 public:
  ReadAheadSource(const std::vector<uint8_t>& data, const uint64_t& expanded) : data_(data), expanded_(expanded) {}
  uint64_t Size() const override { return data_.size(); }
  void Read(uint8_t* destination, size_t size) override {
    ASSERT_LE(size, data_.size() - offset_);
    std::copy(data_.begin() + offset_, data_.begin() + offset_ + size, destination);
    offset_ += size;
    aheadMost = std::max<uint64_t>(aheadMost, offset_ - expanded_);
  }
  uint64_t aheadMost = 0;

 private:
  const std::vector<uint8_t>& data_;
  const uint64_t& expanded_;
  size_t offset_ = 0;
};

// Expands what it is given at once, so the test knows how much input the output so far stands for.
class ExpandingSink : public ByteSink {
 public:
  ExpandingSink() {
    EXPECT_EQ(inflateInit(&stream_), Z_OK);
  }
  ~ExpandingSink() override { inflateEnd(&stream_); }
  void Write(const uint8_t* data, size_t size) override {
    received += size;
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(size);
    uint8_t piece[65536];
    do {
      stream_.next_out = piece;
      stream_.avail_out = sizeof(piece);
      status = inflate(&stream_, Z_NO_FLUSH);
      ASSERT_TRUE(status == Z_OK || status == Z_STREAM_END || status == Z_BUF_ERROR) << status;
      expanded.insert(expanded.end(), piece, piece + (sizeof(piece) - stream_.avail_out));
      expandedCount = expanded.size();
    } while (stream_.avail_out == 0);
  }
  std::vector<uint8_t> expanded;
  uint64_t expandedCount = 0;
  uint64_t received = 0;
  int status = Z_OK;

 private:
  z_stream stream_{};
};

TEST(ParallelDeflate, StreamsThroughAFewBatchesWhateverTheInputsSize) {
  const unsigned threads = 2;
  const uint64_t batch = kDeflateChunksPerThread * threads * kChunk;
  const std::vector<uint8_t> data = RealisticMix(static_cast<size_t>(4 * batch + 4321));
  ExpandingSink sink;
  ReadAheadSource source(data, sink.expandedCount);
  const uint64_t written = CompressStream(source, sink, threads);

  EXPECT_EQ(sink.status, Z_STREAM_END);
  EXPECT_TRUE(sink.expanded == data);
  EXPECT_EQ(written, sink.received);
  // The batch being compressed, the one written out meanwhile and the one read next.
  EXPECT_LE(source.aheadMost, 3 * batch);
  EXPECT_GT(source.aheadMost, batch) << "the reading never overlapped the compression";
}

class FailingSource : public ByteSource {
 public:
  uint64_t Size() const override { return 40 * kChunk; }
  void Read(uint8_t* destination, size_t size) override {
    if (given_ + size > 20 * kChunk) throw ToolError("tree/c.bin", "the file changed while the folder was packed");
    std::fill(destination, destination + size, static_cast<uint8_t>(given_ / 4096));
    given_ += size;
  }

 private:
  uint64_t given_ = 0;
};

TEST(ParallelDeflate, AFailingSourceStopsTheStreamWithItsError) {
  FailingSource source;
  std::vector<uint8_t> out;
  VectorSink sink(out);
  try {
    CompressStream(source, sink, 2);
    FAIL() << "the stream went on past a failed read";
  } catch (const ToolError& error) {
    EXPECT_STREQ(error.what(), "tree/c.bin: the file changed while the folder was packed");
  }
}

// Bytes that do not compress, made as they are read: a payload stream past 2 GiB without gigabytes
// on disk or in memory.
class GeneratedNoiseSource : public ByteSource {
 public:
  explicit GeneratedNoiseSource(uint64_t size) : size_(size) {}
  uint64_t Size() const override { return size_; }
  void Read(uint8_t* destination, size_t size) override {
    for (size_t i = 0; i < size; i += sizeof(state_)) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 7;
      state_ ^= state_ << 17;
      std::memcpy(destination + i, &state_, std::min(sizeof(state_), size - i));
    }
  }

 private:
  uint64_t size_;
  uint64_t state_ = 0x9E3779B97F4A7C15u;
};

class CountingSink : public ByteSink {
 public:
  void Write(const uint8_t*, size_t size) override { received += size; }
  uint64_t received = 0;
};

TEST(ParallelDeflate, AStreamPastWhatASetupProgramReadsIsStoppedAsItPassesIt) {
  const uint64_t inputSize = kSetupStreamLimit + 64 * (uint64_t{1} << 20);
  GeneratedNoiseSource source(inputSize);
  CountingSink counted;
  StreamLimitSink sink(counted, kSetupStreamLimit, "tree", inputSize);
  try {
    CompressStream(source, sink, 2, nullptr, 1);
    FAIL() << "a stream of more than " << kSetupStreamLimit << " bytes was accepted";
  } catch (const ToolError& error) {
    const std::string message = error.what();
    EXPECT_EQ(message.rfind("tree: the compressed payload passes 2147483647 bytes (2 GiB - 1), the most a setup "
                            "program can read: it had reached ", 0), 0u) << message;
    EXPECT_NE(message.find(" of the data file's " + std::to_string(inputSize) + " bytes compressed; leave out what "
                           "does not compress, or split the folder"), std::string::npos) << message;
  }
  EXPECT_LE(counted.received, kSetupStreamLimit);
  EXPECT_GT(counted.received, kSetupStreamLimit - 2 * DeflateChunkSize(1));
}

}  // namespace
