// The largest payload stream a setup program can read, and the sink that refuses a stream as soon
// as it grows past it.
#pragma once

#include <cstdint>
#include <string>

#include "byte_stream.h"

// The setup program's inflater measures the stream file with the runtime's ftell, whose result is
// a 32-bit long on Windows in both widths, so a stream of 2 GiB or more cannot be expanded by any
// stub, the 64-bit twin included.
constexpr uint64_t kSetupStreamLimit = (uint64_t{1} << 31) - 1;

// Passes a stream on to `sink` until it would pass `limit` bytes, then throws a ToolError naming
// `folder`, the limit and how far the stream and its input (`inputSize` bytes) had got.
class StreamLimitSink : public ByteSink {
 public:
  StreamLimitSink(ByteSink& sink, uint64_t limit, std::string folder, uint64_t inputSize)
      : sink_(sink), limit_(limit), folder_(std::move(folder)), inputSize_(inputSize) {}
  void Write(const uint8_t* data, size_t size) override;
  void SetInputDone(uint64_t done) { inputDone_ = done; }

 private:
  ByteSink& sink_;
  uint64_t limit_;
  std::string folder_;
  uint64_t inputSize_;
  uint64_t inputDone_ = 0;
  uint64_t written_ = 0;
};
