/*
 * Builds the merge data file as a stream. The constructor lays out the header and one entry per
 * file in an in-memory table, and Read serves that table first, then each file's contents in order
 * through ReadFromFiles. A file's reader is opened only when the stream reaches that file, and it
 * is finished and dropped once that file's size is used up, so only one is open at a time. Reading
 * on after the last file throws std::logic_error.
 */
#include "pack/merge_file_source.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "format/payload_writer.h"
#include "host/files.h"
#include "tool_error.h"

namespace {

// The whole stream's length comes from the sum of every file's size, with MergeFileLength working
// from the file count and that sum.
uint64_t FolderMergeFileLength(const std::vector<SourceFile>& files) {
  uint64_t contents = 0;
  for (const SourceFile& file : files) contents += file.size;
  return MergeFileLength(files.size(), contents);
}

}  // namespace

// The default opener is a PackedFileReader over the host path, given the scanned size and the
// scanned access time, which is the time the file is given back after it is read.
std::unique_ptr<PackedContents> OpenHostFile(const SourceFile& file) {
  return std::unique_ptr<PackedContents>(new PackedFileReader(file.hostPath, file.size, file.lastAccessTime));
}

MergeFileSource::MergeFileSource(const std::vector<SourceFile>& files, const std::string& launchName,
                                 ContentsOpener open, const std::optional<SourceDate>& sourceDate)
    : files_(files), length_(FolderMergeFileLength(files)), open_(std::move(open)) {
  // The table is zero-filled to the start of the data region so that the header and entries are
  // written in place. Entry i sits at kHeaderSize + kEntrySize * i; entry 2, for example, is at
  // kHeaderSize + 2 * kEntrySize.
  table_.assign(static_cast<size_t>(DataRegionOffset(files.size())), 0);
  WriteMergeFileHeader(&table_[0], static_cast<uint32_t>(files.size()), launchName);
  for (size_t i = 0; i < files.size(); ++i) {
    const SourceFile& file = files[i];
    // Clamped here and not in the scan: the scan's access time is also the one the file is given
    // back after it has been read.
    WriteMergeFileEntry(&table_[kHeaderSize + kEntrySize * i], static_cast<uint32_t>(i),
                        ClampToSourceDate(file.creationTime, sourceDate),
                        ClampToSourceDate(file.lastAccessTime, sourceDate),
                        ClampToSourceDate(file.lastWriteTime, sourceDate), static_cast<uint32_t>(file.size),
                        file.relativePath);
  }
}

MergeFileSource::~MergeFileSource() = default;

// A request that spans the end of the table is split. For example, with a 100-byte table, 40 bytes
// already read and 100 asked, 60 come from the table and 40 from the files. ReadFromFiles gives at
// most one file's remainder per call, so the loop crosses file boundaries.
void MergeFileSource::Read(uint8_t* destination, size_t size) {
  while (size > 0) {
    size_t step;
    if (tableRead_ < table_.size()) {
      step = std::min(size, table_.size() - tableRead_);
      std::memcpy(destination, table_.data() + tableRead_, step);
      tableRead_ += step;
    } else {
      step = ReadFromFiles(destination, size);
    }
    destination += step;
    size -= step;
  }
}

size_t MergeFileSource::ReadFromFiles(uint8_t* destination, size_t size) {
  // Empty files are refused before packing, so every file yields at least one byte.
  if (!reader_) {
    // This check is reached only when every file has been served and more is still asked.
    if (nextFile_ >= files_.size()) throw std::logic_error("read past the end of the data file");
    const SourceFile& file = files_[nextFile_];
    reader_ = open_(file);
    fileLeft_ = file.size;
  }
  // The minimum is at most `size`, so the cast to size_t keeps its value.
  const size_t step = static_cast<size_t>(std::min<uint64_t>(size, fileLeft_));
  reader_->Read(destination, step);
  fileLeft_ -= step;
  // The reader is finished before it is dropped, and the next call opens the following file.
  if (fileLeft_ == 0) {
    reader_->Finish();
    reader_.reset();
    ++nextFile_;
  }
  return step;
}
