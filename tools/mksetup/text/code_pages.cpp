/*
 * Converts text between UTF-8, UTF-16 and the bytes of the packed Windows ANSI code pages, and
 * folds names to upper case as Windows compares them. NextCodePoint is the one UTF-8 decoder that
 * every converter here steps through. A CodePage turns its generated table into a flat reverse map
 * once, so that FromUtf8 and FirstUnwritable look up each character directly, while ToUtf8 reads
 * the table forward through Decode.
 */
#include "text/code_pages.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

// Joins the table's numbers in table order with ", ", for the message when --codepage names none
// of them.
std::string KnownCodePages() {
  std::string list;
  for (size_t i = 0; i < kCodePageTableCount; ++i) list += (i ? ", " : "") + std::to_string(kCodePageTables[i].number);
  return list;
}

}  // namespace

bool NextCodePoint(const std::string& text, size_t& at, uint32_t& codePoint) {
  // The caller must pass `at` below text.size(). On any false return, `at` stays where it was.
  const unsigned char first = static_cast<unsigned char>(text[at]);
  size_t extra = 0;
  uint32_t minimum = 0;
  if (first < 0x80) {
    codePoint = first;
  } else if (first >= 0xC2 && first <= 0xDF) {
    codePoint = first & 0x1Fu, extra = 1, minimum = 0x80;
  } else if (first >= 0xE0 && first <= 0xEF) {
    codePoint = first & 0x0Fu, extra = 2, minimum = 0x800;
  } else if (first >= 0xF0 && first <= 0xF4) {
    codePoint = first & 0x07u, extra = 3, minimum = 0x10000;
  } else {
    return false;
  }
  if (text.size() - at - 1 < extra) return false;
  for (size_t i = 1; i <= extra; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return false;
    codePoint = (codePoint << 6) | (next & 0x3Fu);
  }
  // The minimum rejects overlong forms that the lead-byte ranges let through: E0 80 80 decodes to
  // 0, which is below 0x800. F4 90 80 80 decodes to 0x110000 and fails the upper bound.
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return false;
  at += extra + 1;
  return true;
}

void AppendUtf8(std::string& text, uint32_t codePoint) {
  if (codePoint < 0x80) {
    text += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    text += static_cast<char>(0xC0 | (codePoint >> 6));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    text += static_cast<char>(0xE0 | (codePoint >> 12));
    text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (codePoint >> 18));
    text += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

// Builds into a local string, so `utf16` is replaced only when the whole input decodes. For
// example, U+1F600 less 0x10000 is 0xF600, which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 =
// 0xDE00.
bool Utf8ToUtf16(const std::string& utf8, std::u16string& utf16) {
  std::u16string text;
  for (size_t at = 0; at < utf8.size();) {
    uint32_t codePoint = 0;
    if (!NextCodePoint(utf8, at, codePoint)) return false;
    if (codePoint < 0x10000) {
      text += static_cast<char16_t>(codePoint);
    } else {
      codePoint -= 0x10000;
      text += static_cast<char16_t>(0xD800 + (codePoint >> 10));
      text += static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
    }
  }
  utf16 = text;
  return true;
}

std::string Utf16ToUtf8(const std::u16string& utf16) {
  std::string text;
  for (size_t i = 0; i < utf16.size(); ++i) {
    const uint32_t unit = utf16[i];
    // A high surrogate counts as paired only when a low one follows it. The ++i in the call then
    // consumes the low unit.
    const bool pairs = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
                       utf16[i + 1] <= 0xDFFF;
    if (pairs) {
      AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (utf16[++i] - 0xDC00));
    } else {
      AppendUtf8(text, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
    }
  }
  return text;
}

// One invalid sequence anywhere throws away what was folded so far and upper-cases the whole name
// byte by byte, ASCII letters only.
std::string FoldCaseAsWindows(const std::string& name) {
  std::string folded;
  for (size_t at = 0; at < name.size();) {
    uint32_t codePoint = 0;
    if (!NextCodePoint(name, at, codePoint)) {
      folded = name;
      for (char& c : folded) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      return folded;
    }
    // The key is cut to 16 bits, which cannot match a wrong letter, because the test below admits
    // only code points under kNoCharacter.
    const uint16_t key[2] = {static_cast<uint16_t>(codePoint), 0};
    const auto* end = kUpperCase + kUpperCaseCount;
    const auto* found = std::lower_bound(kUpperCase, end, key, [](const uint16_t* a, const uint16_t* b) { return a[0] < b[0]; });
    AppendUtf8(folded, (codePoint < kNoCharacter && found != end && (*found)[0] == codePoint) ? (*found)[1] : codePoint);
  }
  return folded;
}

// "cp" in either case is stripped only when something follows it. The rest must equal a table
// number's decimal form exactly, so "cp932" matches 932 but "0932" matches nothing.
CodePage CodePage::Named(const std::string& text) {
  std::string digits = text;
  if (digits.size() > 2 && (digits[0] == 'c' || digits[0] == 'C') && (digits[1] == 'p' || digits[1] == 'P')) {
    digits = digits.substr(2);
  }
  for (size_t i = 0; i < kCodePageTableCount; ++i) {
    if (!digits.empty() && digits == std::to_string(kCodePageTables[i].number)) return CodePage(kCodePageTables[i]);
  }
  throw std::invalid_argument("--codepage needs one of the Windows ANSI code pages " + KnownCodePages() + ", not '" +
                              text + "'");
}

// Each byte that opens no pair maps its code point to the byte itself. Each lead byte is marked in
// leadBytes_, and every pair under it maps to lead << 8 | trail, so 0x81 0x40 maps to 0x8140.
CodePage::CodePage(const CodePageTable& table)
    : table_(&table), leadBytes_(kSingleByteCodePage), encoding_(size_t{1} << 16, kNoCharacter) {
  // Where two byte forms stand for one character, the first is kept; either reads back the same.
  const auto keepFirst = [this](uint16_t codePoint, uint16_t form) {
    if (codePoint != kNoCharacter && encoding_[codePoint] == kNoCharacter) encoding_[codePoint] = form;
  };
  for (unsigned first = 0; first < 256; ++first) {
    if (table.row[first] == 0) {
      keepFirst(table.single[first], static_cast<uint16_t>(first));
      continue;
    }
    leadBytes_.opensPair[first] = true;
    for (unsigned second = 0; second < 256; ++second) {
      keepFirst(Decode(static_cast<unsigned char>(first), static_cast<unsigned char>(second)),
                static_cast<uint16_t>(first << 8 | second));
    }
  }
}

uint16_t CodePage::Decode(unsigned char first, unsigned char second) const {
  // `row` stores row + 1 so that 0 can mean "no pair"; only lead bytes, whose row is non-zero, may
  // be decoded.
  return table_->pairs[(table_->row[first] - 1u) * 256u + second];
}

std::string CodePage::Description() const {
  return "code page " + std::to_string(table_->number) + " (" + table_->name + ")";
}

bool CodePage::Encode(uint32_t codePoint, std::string& bytes) const {
  // Code points at or above 0xFFFF have no entry and so no form. A form above 0xFF is written as
  // two bytes, lead byte first.
  const uint16_t form = codePoint < kNoCharacter ? encoding_[codePoint] : kNoCharacter;
  if (form == kNoCharacter) return false;
  if (form > 0xFF) bytes += static_cast<char>(form >> 8);
  bytes += static_cast<char>(form & 0xFF);
  return true;
}

bool CodePage::FromUtf8(const std::string& utf8, std::string& bytes) const {
  std::string result;
  for (size_t at = 0; at < utf8.size();) {
    uint32_t codePoint = 0;
    if (!NextCodePoint(utf8, at, codePoint) || !Encode(codePoint, result)) return false;
  }
  bytes = result;
  return true;
}

bool CodePage::ToUtf8(const std::string& bytes, std::string& utf8) const {
  std::string result;
  for (size_t at = 0; at < bytes.size();) {
    const unsigned char first = static_cast<unsigned char>(bytes[at]);
    uint16_t codePoint = table_->single[first];
    size_t length = 1;
    // A lead byte takes the next byte as its trail. A lead byte that ends the input has no trail,
    // so the bytes are not text.
    if (table_->row[first] != 0) {
      if (at + 1 >= bytes.size()) return false;
      codePoint = Decode(first, static_cast<unsigned char>(bytes[at + 1]));
      length = 2;
    }
    if (codePoint == kNoCharacter) return false;
    AppendUtf8(result, codePoint);
    at += length;
  }
  utf8 = result;
  return true;
}

std::string CodePage::FirstUnwritable(const std::string& utf8) const {
  for (size_t at = 0; at < utf8.size();) {
    const size_t start = at;
    uint32_t codePoint = 0;
    // Shows the character as the UTF-8 bytes that NextCodePoint just stepped past, together with
    // its number.
    if (!NextCodePoint(utf8, at, codePoint)) return "invalid UTF-8";
    std::string form;
    if (Encode(codePoint, form)) continue;
    char number[16];
    std::snprintf(number, sizeof(number), "U+%04X", static_cast<unsigned>(codePoint));
    return "'" + utf8.substr(start, at - start) + "' (" + number + ")";
  }
  return std::string();
}
