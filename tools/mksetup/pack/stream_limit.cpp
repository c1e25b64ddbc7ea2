/*
 * Forwards writes to the wrapped sink until one would carry the total past the limit.
 */
#include "pack/stream_limit.h"

#include "tool_error.h"

void StreamLimitSink::Write(const uint8_t* data, size_t size) {
  // Written as a subtraction so that written_ + size cannot overflow. written_ never exceeds
  // limit_, so the subtraction never wraps, and a refused write passes nothing on.
  if (size > limit_ - written_) {
    throw ToolError(folder_, "the compressed payload passes " + std::to_string(limit_) +
                                 " bytes (2 GiB - 1), the most a setup program can read: it had reached " +
                                 std::to_string(written_ + size) + " bytes with " + std::to_string(inputDone_) +
                                 " of the data file's " + std::to_string(inputSize_) +
                                 " bytes compressed; leave out what does not compress, or split the folder");
  }
  sink_.Write(data, size);
  written_ += size;
}
