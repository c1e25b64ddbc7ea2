/*
 * Turns a payload's stored name bytes into UTF-8 for display. It decodes them in the given code
 * page, or in 1252 when there is none or they fail there, and then escapes controls and stray
 * bytes.
 */
#include "text/name_display.h"

#include <cstdio>

namespace {

constexpr unsigned kWindows1252 = 1252;

// Finds code page 1252 by a linear search on every call.
const CodePageTable& Table1252() {
  size_t found = 0;
  while (kCodePageTables[found].number != kWindows1252) ++found;
  return kCodePageTables[found];
}

}  // namespace

void AppendHexEscape(std::string& out, uint32_t value) {
  char text[8];
  // Values are at most 0xFF, so "\xNN" and its terminator fit.
  std::snprintf(text, sizeof(text), "\\x%02x", static_cast<unsigned>(value));
  out += text;
}

bool IsDefinedIn1252(unsigned char byte) { return Table1252().single[byte] != kNoCharacter; }

std::string Windows1252ToUtf8(const std::string& bytes) {
  const CodePageTable& table = Table1252();
  std::string out;
  for (char c : bytes) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // An undefined byte stands for the code point of its own value: 0x81 becomes U+0081, which
    // EscapeControls later shows as \x81.
    AppendUtf8(out, table.single[byte] == kNoCharacter ? byte : table.single[byte]);
  }
  return out;
}

std::string NameText(const std::string& bytes, const CodePage* codePage) {
  std::string text;
  if (codePage != nullptr && codePage->ToUtf8(bytes, text)) return text;
  return Windows1252ToUtf8(bytes);
}

bool IsControlCharacter(uint32_t codePoint) { return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F); }

std::string EscapeControls(const std::string& text, EscapeWriter write) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const size_t start = at;
    uint32_t codePoint = 0;
    if (!NextCodePoint(text, at, codePoint)) {
      // A failed NextCodePoint leaves `at` unmoved, so this step escapes one byte and skips it.
      write(out, static_cast<unsigned char>(text[at++]));
    } else if (IsControlCharacter(codePoint)) {
      write(out, codePoint);
    } else {
      out.append(text, start, at - start);
    }
  }
  return out;
}

std::string DisplayName(const std::string& bytes, const CodePage* codePage) {
  return EscapeControls(NameText(bytes, codePage));
}
