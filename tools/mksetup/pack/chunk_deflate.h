// One chunk of the payload as a piece of the whole stream: deflated on its own with libdeflate and,
// unless it ends the stream, closed so that the next chunk's blocks can follow it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// "libdeflate 1.14": the compressor the packer is built with, since the bytes it writes depend on it.
std::string CompressorVersion();

// Raw deflate of `length` bytes at `data` appended to `out`, at libdeflate's `level` (1 to 12).
// With `last` its final block ends the stream; otherwise it ends byte-aligned in a non-final block,
// so any deflate data may follow. Runs of bytes that do not compress go out as stored blocks
// without a search for matches. Returns false if the encoder or the check of its output fails;
// throws std::bad_alloc when memory runs out.
bool DeflateChunk(const uint8_t* data, size_t length, bool last, int level, std::vector<uint8_t>& out);
