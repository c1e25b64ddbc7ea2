#include "pack/compressor.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include "host/threads.h"
#include "pack/chunk_deflate.h"

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
// The input a batch holds at most, whatever the thread count: two batches and their output must
// fit beside everything else in a 32-bit packer's address space.
constexpr uint64_t kMaxBatchBytes = 256 * kMiB;
// The slowest levels find matches up to 258 bytes long over the whole window on every step, and
// keep more of that gain in longer chunks.
constexpr int kFirstSlowLevel = 10;

struct Chunk {
  std::vector<uint8_t> bytes;
  uLong adler = 1;
  bool failed = false;
  bool outOfMemory = false;
};

void CompressChunk(const uint8_t* data, size_t length, bool last, int level, Chunk& chunk) {
  chunk.bytes.clear();
  chunk.failed = chunk.outOfMemory = false;
  try {
    chunk.adler = adler32(1, data, static_cast<uInt>(length));
    chunk.failed = !DeflateChunk(data, length, last, level, chunk.bytes);
  } catch (const std::bad_alloc&) {
    chunk.failed = true;
    chunk.outOfMemory = true;
  }
}

// A run of consecutive chunks read together.
struct Batch {
  std::vector<uint8_t> input;
  uint64_t begin = 0;  // where its bytes begin in the whole input
  size_t length = 0;
  std::vector<Chunk> chunks;

  uint64_t end() const { return begin + length; }
};

// Two batches take turns: while every thread compresses one, worker 0 first writes out the other,
// compressed in the turn before, and then reads the next bytes into it. Reading and writing thus
// overlap the compression, and the input held never exceeds two batches.
class StreamCompressor {
 public:
  StreamCompressor(ByteSource& source, ByteSink& sink, unsigned threads, const DeflateProgress& progress, int level)
      : source_(source), sink_(sink), progress_(progress), level_(level), size_(source.Size()),
        chunkSize_(DeflateChunkSize(level)) {
    const uint64_t chunkCount = size_ == 0 ? 1 : (size_ + chunkSize_ - 1) / chunkSize_;
    if (threads == 0) threads = HardwareThreadCount();
    const uint64_t batchChunks =
        std::max<uint64_t>(1, std::min<uint64_t>(uint64_t{kDeflateChunksPerThread} * threads, kMaxBatchBytes / chunkSize_));
    threads_ = static_cast<unsigned>(std::min<uint64_t>({threads, kMaxDeflateThreads, chunkCount, batchChunks}));
    batchCapacity_ = batchChunks * chunkSize_;
  }

  uint64_t Run() {
    // CMF 0x78: deflate with a 32 KiB window; FLG: the level, no dictionary, the check bits.
    const uint8_t header[2] = {0x78, ZlibHeaderFlags(level_)};
    Write(header, sizeof(header));
    Batch* compressing = &batches_[0];
    Batch* other = &batches_[1];
    Fill(*compressing, nullptr);
    bool otherHoldsOutput = false;
    for (;;) {
      const bool more = compressing->end() < size_;
      CompressWhileStreaming(*compressing, otherHoldsOutput ? other : nullptr, more ? other : nullptr);
      if (!more) break;
      std::swap(compressing, other);
      otherHoldsOutput = true;
    }
    Drain(*compressing);
    const uint8_t trailer[4] = {static_cast<uint8_t>(adler_ >> 24), static_cast<uint8_t>(adler_ >> 16),
                                static_cast<uint8_t>(adler_ >> 8), static_cast<uint8_t>(adler_)};
    Write(trailer, sizeof(trailer));
    return written_;
  }

 private:
  void Write(const uint8_t* data, size_t size) {
    sink_.Write(data, size);
    written_ += size;
  }

  // Reads the bytes after `previous` (or the first ones) into `batch`.
  void Fill(Batch& batch, const Batch* previous) {
    batch.begin = previous ? previous->end() : 0;
    batch.length = static_cast<size_t>(std::min<uint64_t>(batchCapacity_, size_ - batch.begin));
    batch.input.resize(batch.length);
    source_.Read(batch.input.data(), batch.length);
    const size_t chunkCount = batch.length == 0 ? 1 : static_cast<size_t>((batch.length + chunkSize_ - 1) / chunkSize_);
    batch.chunks.resize(chunkCount);
  }

  // Writes the chunks of a compressed batch in order and adds them to the checksum.
  void Drain(Batch& batch) {
    for (size_t index = 0; index < batch.chunks.size(); ++index) {
      Chunk& chunk = batch.chunks[index];
      Write(chunk.bytes.data(), chunk.bytes.size());
      adler_ = adler32_combine(adler_, chunk.adler, static_cast<z_off_t>(ChunkLength(batch, index)));
      std::vector<uint8_t>().swap(chunk.bytes);
    }
  }

  size_t ChunkLength(const Batch& batch, size_t index) const {
    return static_cast<size_t>(std::min<uint64_t>(chunkSize_, batch.length - index * chunkSize_));
  }

  void CompressWhileStreaming(Batch& batch, Batch* toDrain, Batch* toFill) {
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::exception_ptr streamFailure;
    RunOnThreads(threads_, [&](unsigned worker) {
      if (worker == 0 && (toDrain || toFill)) {
        try {
          if (toDrain) Drain(*toDrain);
          if (toFill) Fill(*toFill, &batch);
        } catch (...) {
          streamFailure = std::current_exception();
          stop = true;
        }
      }
      for (size_t index = next++; !stop && index < batch.chunks.size(); index = next++) {
        const size_t offset = static_cast<size_t>(index * chunkSize_);
        const size_t length = ChunkLength(batch, index);
        CompressChunk(batch.input.data() + offset, length, batch.begin + offset + length == size_, level_,
                      batch.chunks[index]);
        const uint64_t finished = compressed_ += length;
        if (worker == 0 && progress_) progress_(finished, size_);
      }
    });
    if (streamFailure) std::rethrow_exception(streamFailure);
    for (const Chunk& chunk : batch.chunks) {
      if (chunk.outOfMemory) throw std::bad_alloc();
      if (chunk.failed) throw std::runtime_error("libdeflate failed to compress the data");
    }
  }

  ByteSource& source_;
  ByteSink& sink_;
  const DeflateProgress& progress_;
  int level_;
  uint64_t size_;
  uint64_t chunkSize_;
  unsigned threads_;
  uint64_t batchCapacity_;
  Batch batches_[2];
  std::atomic<uint64_t> compressed_{0};
  uLong adler_ = 1;
  uint64_t written_ = 0;
};

}  // namespace

uint64_t DeflateChunkSize(int level) { return level >= kFirstSlowLevel ? 16 * kMiB : 4 * kMiB; }

uint8_t ZlibHeaderFlags(int level) {
  constexpr unsigned kCmf = 0x78;
  const unsigned flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  const unsigned flags = flevel << 6;
  return static_cast<uint8_t>(flags + (31 - (kCmf * 256 + flags) % 31));
}

uint64_t CompressStream(ByteSource& source, ByteSink& sink, unsigned threads, const DeflateProgress& progress, int level) {
  return StreamCompressor(source, sink, threads, progress, level).Run();
}

std::vector<uint8_t> CompressParallel(const uint8_t* data, size_t size, unsigned threads,
                                      const DeflateProgress& progress, int level) {
  MemorySource source(data, size);
  std::vector<uint8_t> stream;
  VectorSink sink(stream);
  CompressStream(source, sink, threads, progress, level);
  return stream;
}
