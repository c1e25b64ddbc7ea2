/*
 * Checks a loaded payload against the rules the setup program reads it by, throwing a ToolError
 * with the file's path and a message that names the first offending entry or the launch name.
 * CheckPayload runs the checks in a fixed order: the resource's language and any bytes after the
 * zlib stream, then the reader's own merge-file check, whose verdict is turned into an
 * explanation, then the fields of each record, then clashing names and the launch name's presence
 * among the entries. The optional code page decides how name bytes are read as text.
 */
#include "payload/payload_check.h"

#include <algorithm>

#include "pe/pe_writer.h"
#include "text/name_display.h"
#include "text/windows_names.h"
#include "tool_error.h"

namespace {

// Produces e.g. entry 3 ("folder\file.txt"), with the name in its display form.
std::string EntryLabel(size_t index, const StoredEntry& entry, const CodePage* codePage) {
  return "entry " + std::to_string(index) + " (\"" + DisplayName(entry.relativePath, codePage) + "\")";
}

std::string LaunchLabel(const MergeContents& contents, const CodePage* codePage) {
  return "the launch name \"" + DisplayName(contents.launchName, codePage) + "\"";
}

// Names sit in fields of kNameFieldSize bytes; every byte from the name's length on must be 0. A
// name that fills the whole field leaves nothing to check and passes.
bool ZeroAfterName(const char* field, size_t nameLength) {
  for (size_t i = nameLength; i < kNameFieldSize; ++i) {
    if (field[i] != 0) return false;
  }
  return true;
}

// Explains a name that the reader refused, read as the setup program reads it: in a double-byte
// code page a separator byte may be half of a letter, so the name is judged as text.
std::string NameProblemIn(const std::string& bytes, const CodePage* codePage) {
  // Without a code page the raw bytes are judged as they stand.
  std::string text = bytes;
  // Bytes that are no text in the code page are reported as such, before any rule about names is
  // tried.
  if (codePage != nullptr && !codePage->ToUtf8(bytes, text)) return "is no text of " + codePage->Description();
  std::string problem = WindowsNameProblem(text);
  // The reader refused the name even where WindowsNameProblem finds nothing, so a general message
  // stands in.
  if (problem.empty()) problem = "is a name that the setup program refuses";
  const bool beyondAscii = std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
  // The hint is given only when no code page was named and the name holds a byte above 0x7F, the
  // case where reading in the wrong code page is plausible.
  if (codePage == nullptr && beyondAscii) problem += " (if it was packed with --codepage CP, give the same option here)";
  return problem;
}

}  // namespace

// Maps the reader check's verdict onto a message; only kOk returns. extractionFolderLength is
// handed to CheckMergeFile for its path-length verdicts.
void CheckReaderRules(const LoadedPayload& payload, const std::string& path, uint32_t extractionFolderLength,
                      const CodePage* codePage) {
  const MergeTableBytes& table = payload.table;
  const MergeContents& contents = payload.contents;
  // The check reads no further than the entry table, which the kept table holds whenever the length
  // covers it; the expansion is below 4 GiB.
  const MergeCheckResult check =
      CheckMergeFile(table.bytes.data(), static_cast<uint32_t>(table.expandedSize), extractionFolderLength,
                     codePage ? codePage->leadBytes() : kSingleByteCodePage);
  // The trailing space lets each message read as: the launch name "x" followed by its problem.
  const std::string launch = LaunchLabel(contents, codePage) + " ";
  switch (check.check) {
    case MergeCheck::kOk:
      return;
    case MergeCheck::kNoEntries:
      throw ToolError(path, "the data file holds no entries");
    case MergeCheck::kLaunchNameInvalid:
      // A name without a NUL in its field is reported as such first, since its text is cut at the
      // field's end and any other explanation would rest on a cut name.
      if (!contents.launchTerminated) throw ToolError(path, "the launch name has no terminating NUL within its 260 bytes");
      throw ToolError(path, launch + NameProblemIn(contents.launchName, codePage));
    case MergeCheck::kLaunchPathTooLong:
      throw ToolError(path, launch + PathLengthProblem(contents.launchName));
    case MergeCheck::kPathInvalid: {
      const StoredEntry& entry = contents.entries[check.entry];
      if (!entry.pathTerminated) {
        throw ToolError(path, "entry " + std::to_string(check.entry) + ": the path has no terminating NUL within its 260 bytes");
      }
      const std::string problem = NameProblemIn(entry.relativePath, codePage);
      throw ToolError(path, EntryLabel(check.entry, entry, codePage) + ": the path " + problem);
    }
    case MergeCheck::kPathTooLong:
      throw ToolError(path, EntryLabel(check.entry, contents.entries[check.entry], codePage) + ": the path " +
                                PathLengthProblem(contents.entries[check.entry].relativePath));
    // Every other verdict gets the reader check's generic message.
    default:
      // The structural checks already passed when the contents were read.
      throw ToolError(path, MergeCheckMessage(check.check));
  }
}

namespace {

// Field rules the reader check does not cover; the first rule broken throws.
void CheckRecords(const LoadedPayload& payload, const std::string& path, const CodePage* codePage) {
  const MergeTableBytes& table = payload.table;
  const MergeContents& contents = payload.contents;
  const MergeFileHeader header = ReadMergeFileHeader(table.bytes.data());
  // The launch name's length is counted up to its first NUL, so this checks the padding that
  // follows it.
  if (!ZeroAfterName(header.launchName, contents.launchName.size())) {
    throw ToolError(path, "the bytes after the launch name's terminating NUL are not all zero");
  }
  for (size_t i = 0; i < contents.entries.size(); ++i) {
    const StoredEntry& entry = contents.entries[i];
    // Rejected here because the setup program stops at such an entry, as the message quotes.
    if (entry.fields.sizeLow == 0) {
      throw ToolError(path, EntryLabel(i, entry, codePage) + ": its size is 0; the setup program stops there with \"Invalid data file size\"");
    }
    // Each record's index field must equal its position, counting from 0.
    if (entry.fields.index != i) {
      throw ToolError(path, EntryLabel(i, entry, codePage) + ": its index field is " + std::to_string(entry.fields.index) +
                                ", not its position " + std::to_string(i));
    }
    if (entry.fields.sizeHigh != 0) {
      throw ToolError(path, EntryLabel(i, entry, codePage) + ": its sizeHigh field is " + std::to_string(entry.fields.sizeHigh) + ", not 0");
    }
    if (!ZeroAfterName(entry.fields.relativePath, entry.relativePath.size())) {
      throw ToolError(path, EntryLabel(i, entry, codePage) + ": the bytes after the path's terminating NUL are not all zero");
    }
  }
  // dataEnd is where the last entry's contents end; e.g. an expansion of 1000 bytes with dataEnd
  // 990 reports 10 bytes following.
  if (contents.dataEnd != table.expandedSize) {
    throw ToolError(path, std::to_string(table.expandedSize - contents.dataEnd) +
                              " bytes follow the contents of the last entry in the data file");
  }
}

void CheckNames(const MergeContents& contents, const std::string& path, const CodePage* codePage) {
  // Compared as text: the bytes of a double-byte code page would fold and split inside letters.
  std::vector<std::string> names;
  for (const StoredEntry& entry : contents.entries) {
    names.push_back(codePage ? NameText(entry.relativePath, codePage) : entry.relativePath);
  }
  const std::vector<NameClash> clashes = FindCaseClashes(names);
  if (!clashes.empty()) {
    // Only the first clash is reported, naming the later entry first.
    const NameClash& clash = clashes.front();
    throw ToolError(path, EntryLabel(clash.second, contents.entries[clash.second], codePage) + " and " +
                              EntryLabel(clash.first, contents.entries[clash.first], codePage) +
                              " name the same file or folder on Windows; one would overwrite or block the other");
  }
  // An empty launch name asks for no matching entry.
  if (contents.launchName.empty()) return;
  for (const StoredEntry& entry : contents.entries) {
    // The launch name must equal one stored path byte for byte; no case folding is done here.
    if (entry.relativePath == contents.launchName) return;
  }
  throw ToolError(path, LaunchLabel(contents, codePage) + " is not one of the entries");
}

}  // namespace

void CheckPayload(const LoadedPayload& payload, const std::string& path, const CodePage* codePage) {
  // Only a payload read from a program's resource has a language; a bare data file skips this.
  if (payload.stream.inProgram && payload.stream.language != kPayloadLanguage) {
    throw ToolError(path, "the payload resource has language " + std::to_string(payload.stream.language) +
                              ", not " + std::to_string(kPayloadLanguage));
  }
  if (payload.table.trailingBytes != 0) {
    throw ToolError(path, std::to_string(payload.table.trailingBytes) + " bytes follow the end of the zlib stream");
  }
  // The path-length rules are judged against kAssumedExtractionFolderLength rather than any real
  // folder.
  CheckReaderRules(payload, path, kAssumedExtractionFolderLength, codePage);
  CheckRecords(payload, path, codePage);
  CheckNames(payload.contents, path, codePage);
}
