/*
 * Checks a payload's names as Windows and the setup program would read them. It splits names into
 * components, gives a readable reason for refusing a name, judges a name's full length below an
 * assumed extraction folder, and finds names that fold to the same file or folder. Each check
 * returns an empty string or vector when nothing is wrong, so callers test for emptiness. The
 * clash search keeps two maps from one name to the next, so the input order decides which name is
 * reported as the earlier one.
 */
#include "text/windows_names.h"

#include <cstdio>
#include <map>

#include "format/merge_format.h"
#include "format/name_rules.h"
#include "format/setup_identity.h"
#include "text/name_display.h"

// Appears only in messages; the length arithmetic uses kAssumedExtractionFolderLength, not the
// size of this string.
const std::string kAssumedExtractionFolder =
    std::string("C:\\Users\\<20 characters>\\AppData\\Local\\Temp\\") + kExtractionFolderName + "\\";

namespace {

std::string Quoted(const std::string& text) { return "\"" + EscapeControls(text) + "\""; }

std::string ByteText(unsigned char byte) {
  // Eight bytes hold "0xHH" and its terminator.
  char text[8];
  std::snprintf(text, sizeof(text), "0x%02X", byte);
  return text;
}

std::string ForbiddenCharacterProblem(const std::string& name) {
  for (char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Only the first forbidden byte is reported; bytes below 0x20 are described as control
    // characters before ':' and any other forbidden character.
    if (!IsForbiddenNameCharacter(byte)) continue;
    if (byte < 0x20) return "contains the control character " + ByteText(byte) + ", which Windows does not allow in file names";
    if (c == ':') return "contains ':', which Windows takes for a drive or a stream";
    return std::string("contains '") + c + "', which Windows does not allow in file names";
  }
  return std::string();
}

}  // namespace

std::vector<std::string> NameComponents(const std::string& name) {
  // Starting with one empty component makes an empty name give {""}, and separators at either end
  // or doubled give empty components: "a\b/" yields "a", "b", "".
  std::vector<std::string> components(1);
  for (char c : name) {
    if (IsNameSeparator(c)) {
      components.emplace_back();
    } else {
      components.back() += c;
    }
  }
  return components;
}

std::vector<std::string> FolderComponents(const std::string& text) {
  std::vector<std::string> components;
  const uint32_t length = static_cast<uint32_t>(text.size());
  for (uint32_t start = 0;;) {
    const uint32_t end = FindBackslash(text.data(), length, start, kSingleByteCodePage);
    components.push_back(text.substr(start, end - start));
    // The loop ends when FindBackslash returns the text's length, so a trailing backslash adds an
    // empty last component.
    if (end == length) return components;
    start = end + 1;
  }
}

std::string WindowsNameProblem(const std::string& name) {
  if (name.empty()) return "is empty";
  if (IsNameSeparator(name[0])) return "begins with a separator, so it would leave the extraction folder";
  std::string problem = ForbiddenCharacterProblem(name);
  if (!problem.empty()) return problem;
  // Empty components and those the setup program accepts on their own are skipped; the first other
  // component decides the message, so "a\..\b" reports "..".
  for (const std::string& component : NameComponents(name)) {
    if (component.empty() ||
        IsContainedRelativePath(component.data(), static_cast<uint32_t>(component.size()), kSingleByteCodePage)) {
      continue;
    }
    // A single component without forbidden characters fails only as a way up or as a device.
    if (component.find_first_not_of(". ") == std::string::npos) {
      return "has the component " + Quoted(component) + ", which would leave the extraction folder";
    }
    return "has the component " + Quoted(component) + ", a reserved device name on Windows";
  }
  // Catches names that the setup program refuses as a whole even though each component passes on
  // its own.
  if (!IsContainedRelativePath(name.data(), static_cast<uint32_t>(name.size()), kSingleByteCodePage)) {
    return "is a name that the setup program refuses";
  }
  return std::string();
}

std::string PathLengthProblem(const std::string& name) {
  // Counts bytes with name.size(); a 200-byte name gives a full length of 88 + 200 = 288.
  const uint64_t full = kAssumedExtractionFolderLength + static_cast<uint64_t>(name.size());
  if (full <= kMaxFullPathLength) return std::string();
  return "is " + std::to_string(name.size()) + " characters long; unpacked below the typical extraction folder " +
         kAssumedExtractionFolder + " (" + std::to_string(kAssumedExtractionFolderLength) +
         " characters) its path would be " + std::to_string(full) + " characters, over the limit of " +
         std::to_string(kMaxFullPathLength);
}

std::string FoldCase(const std::string& name) { return FoldCaseAsWindows(name); }

namespace {

// The earlier name that `folded` (name `index`) clashes with: the same file, a folder where it
// would be a file, or a file where it needs a folder. Records its own file and folders as it goes.
bool FindEarlierName(const std::string& folded, size_t index, std::map<std::string, size_t>& files,
                     std::map<std::string, size_t>& folders, size_t& earlier) {
  const auto file = files.find(folded);
  const auto folder = folders.find(folded);
  bool found = file != files.end() || folder != folders.end();
  // An exact match as a file takes precedence over a match as a folder.
  if (found) earlier = file != files.end() ? file->second : folder->second;
  for (size_t at = folded.find('\\'); at != std::string::npos; at = folded.find('\\', at + 1)) {
    const std::string prefix = folded.substr(0, at);
    const auto asFile = files.find(prefix);
    if (!found && asFile != files.end()) {
      earlier = asFile->second;
      found = true;
    }
    // emplace keeps an existing entry, so each folder and each file stays tied to the first name
    // that created it.
    folders.emplace(prefix, index);
  }
  files.emplace(folded, index);
  return found;
}

}  // namespace

std::vector<NameClash> FindCaseClashes(const std::vector<std::string>& names) {
  std::map<std::string, size_t> files;
  std::map<std::string, size_t> folders;
  std::vector<NameClash> clashes;
  for (size_t i = 0; i < names.size(); ++i) {
    size_t earlier = 0;
    // For "x" followed by "X\y", the prefix "X" is already recorded as a file, giving the clash
    // {0, 1}.
    if (FindEarlierName(FoldCase(names[i]), i, files, folders, earlier)) clashes.push_back(NameClash{earlier, i});
  }
  return clashes;
}
