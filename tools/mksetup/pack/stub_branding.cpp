/*
 * Collects `--version KEY=VALUE` options into a BrandingRequest and applies them to the stub's
 * bytes through BrandStub, together with an optional icon file and, with a source date, a ceiling
 * on the stub's stamps. Icon and PE errors are turned into ToolError naming the icon file or the
 * stub, and option errors into std::invalid_argument text for the user.
 */
#include "pack/stub_branding.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "host/file_times.h"
#include "host/files.h"
#include "pe/pe_branding.h"
#include "text/code_pages.h"
#include "tool_error.h"

// The error message for an unknown key lists the keys in this order.
const char* const kVersionKeys[6] = {"ProductName",    "CompanyName",    "FileDescription",
                                     "FileVersion",    "ProductVersion", "LegalCopyright"};

namespace {

// The match is exact and case-sensitive, so "productname" is refused.
bool IsVersionKey(const std::string& key) {
  for (const char* known : kVersionKeys) {
    if (key == known) return true;
  }
  return false;
}

std::u16string Utf16(const std::string& utf8, const std::string& option) {
  std::u16string text;
  if (!Utf8ToUtf16(utf8, text)) throw std::invalid_argument(option + ": the value is no UTF-8 text");
  return text;
}

// Says when a version's text leaves the fixed part's numbers as the stub has them.
void WarnAboutVersionText(const BrandingRequest& request, std::ostream& err) {
  for (const VersionString& string : request.strings) {
    // Only these two keys carry numbers that Windows compares. The parsed values are not used
    // here; only success is tested.
    if (string.key != u"FileVersion" && string.key != u"ProductVersion") continue;
    uint32_t mostSignificant = 0;
    uint32_t leastSignificant = 0;
    if (ParseFourPartVersion(string.value, mostSignificant, leastSignificant)) continue;
    err << "mksetup: warning: --version " << Utf16ToUtf8(string.key)
        << " is not four numbers a.b.c.d of 0 to 65535; it is set as text only, and the numbers that Windows "
           "compares stay as the stub has them\n";
  }
}

}  // namespace

void AddVersionOption(BrandingRequest& request, const std::string& keyValue) {
  // Without '=', find gives npos and substr takes the whole argument as the key, which then fails
  // the check.
  const size_t equals = keyValue.find('=');
  const std::string key = keyValue.substr(0, equals);
  const std::string option = "--version " + key;
  if (equals == std::string::npos || !IsVersionKey(key)) {
    std::string known;
    for (const char* name : kVersionKeys) known += std::string(known.empty() ? "" : ", ") + name;
    throw std::invalid_argument("--version needs KEY=VALUE with KEY one of " + known + ", not '" + keyValue + "'");
  }
  // Widening byte by byte is enough because the key has matched one of the ASCII names.
  const std::u16string wideKey(key.begin(), key.end());
  for (const VersionString& earlier : request.strings) {
    // Each key is compared only with those already added, so the second occurrence is the one
    // refused.
    if (earlier.key == wideKey) throw std::invalid_argument(option + " is given twice");
  }
  // The value is everything after the first '=', so "FileDescription=a=b" sets "a=b".
  request.strings.push_back(VersionString{wideKey, Utf16(keyValue.substr(equals + 1), option)});
}

std::vector<uint8_t> BrandStubAsRequested(std::vector<uint8_t> stub, const std::string& stubPath,
                                          const BrandingRequest& request, const std::optional<SourceDate>& sourceDate,
                                          std::ostream& err) {
  Branding branding;
  branding.strings = request.strings;
  if (sourceDate) {
    // The COFF header counts in 32 bits; a later date leaves every stamp it can hold alone.
    const uint32_t seconds = static_cast<uint32_t>(std::min<uint64_t>(sourceDate->unixSeconds, UINT32_MAX));
    branding.latest = LatestDates{seconds, FileTimeValue(sourceDate->fileTime)};
  }
  if (!request.iconPath.empty()) {
    try {
      // Only IconFileError is renamed here; errors from ReadFileBytes pass through as thrown.
      branding.icon = ReadIconFile(ReadFileBytes(request.iconPath));
    } catch (const IconFileError& error) {
      throw ToolError(request.iconPath, std::string("cannot serve as the icon: ") + error.what());
    }
  }
  // The warning is printed before branding, so it appears even when BrandStub fails.
  WarnAboutVersionText(request, err);
  try {
    // The stub is moved in, and the branded bytes come back as the result.
    return BrandStub(std::move(stub), branding);
  } catch (const PeError& error) {
    throw ToolError(stubPath, std::string("cannot take the icon or version: ") + error.what());
  }
}
