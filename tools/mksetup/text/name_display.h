// How a payload's names reach people: read as text in their code page (1252 unless another is
// named), and shown with every control character escaped, so that a hostile name cannot retitle,
// clear or recolour the terminal that inspects it.
#pragma once

#include <cstdint>
#include <string>

#include "text/code_pages.h"

// Code page 1252 as Windows reads it: the five byte values that it leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) stand for the C1 controls of the same value, so every byte reads as one
// character and nothing is lost.
std::string Windows1252ToUtf8(const std::string& bytes);
bool IsDefinedIn1252(unsigned char byte);

// A stored name as UTF-8 text: read in `codePage` when one is given and the bytes are text of it,
// else read in code page 1252.
std::string NameText(const std::string& bytes, const CodePage* codePage);

// C0 controls, DEL and the C1 controls U+0080 to U+009F: the code points that a terminal obeys
// instead of showing. Letters of the code pages, such as 1252's 0x80 to 0x9F, are none of them.
bool IsControlCharacter(uint32_t codePoint);

// Writes the escape of one control character or stray byte; \xNN, lower-case hex of its value,
// unless the output has rules of its own (JSON's \u00NN).
using EscapeWriter = void (*)(std::string& out, uint32_t value);
void AppendHexEscape(std::string& out, uint32_t value);

// UTF-8 text with each control character escaped by `write` and every other character as it is.
// Bytes that are no UTF-8 are escaped too, so that no raw byte of an untrusted name reaches the
// output.
std::string EscapeControls(const std::string& text, EscapeWriter write = AppendHexEscape);

// The form in which every command and every message shows a name from a payload.
std::string DisplayName(const std::string& bytes, const CodePage* codePage);
