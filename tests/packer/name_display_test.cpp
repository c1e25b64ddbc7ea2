// Names from a hostile payload reach the terminal only in their display form: list, list --json,
// verify and extract, and every message that quotes a name, carry no raw control character.
#include <gtest/gtest.h>

#include "packer_test_support.h"
#include "payload_entries.h"

namespace {

// Every control character that a terminal obeys (C0 but the line end, DEL, C1 in UTF-8), and any
// byte that is not UTF-8 (a lone 0x9B is CSI to an 8-bit terminal): the first found, or -1.
long RawControlAt(const std::string& output) {
  for (size_t at = 0; at < output.size();) {
    const unsigned char lead = static_cast<unsigned char>(output[at]);
    const size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || at + length > output.size()) return static_cast<long>(at);
    for (size_t i = 1; i < length; ++i) {
      if ((static_cast<unsigned char>(output[at + i]) & 0xC0) != 0x80) return static_cast<long>(at);
    }
    const bool c0 = lead < 0x20 && lead != '\n';
    const bool c1 = lead == 0xC2 && static_cast<unsigned char>(output[at + 1]) <= 0x9F;
    if (c0 || lead == 0x7F || c1) return static_cast<long>(at);
    at += length;
  }
  return -1;
}

// Each appearance of the name, between its markers, in the form expected; how many there are.
size_t ExpectShownAs(const std::string& output, const std::string& marker, const std::string& shown) {
  size_t count = 0;
  for (size_t at = output.find(marker); at != std::string::npos; at = output.find(marker, at + 1), ++count) {
    EXPECT_EQ(output.substr(at + marker.size(), shown.size() + 2), shown + "]]") << output;
  }
  return count;
}

struct ControlKind {
  const char* what;
  std::string bytes;
  std::string text;  // as list, verify, extract and their messages show it
  std::string json;  // as list --json writes it
};

const std::vector<ControlKind> kKinds = {
    {"window title", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07", "\\u001B]0;owned\\u0007"},
    {"screen clear", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H", "\\u001B[2J\\u001B[H"},
    {"colour", "\x1b[31mred", "\\x1b[31mred", "\\u001B[31mred"},
    {"bell", "\x07", "\\x07", "\\u0007"},
    {"backspaces", "\x08\x08\x08", "\\x08\\x08\\x08", "\\u0008\\u0008\\u0008"},
    {"carriage return", "\r", "\\x0d", "\\u000D"},
    {"DEL", "\x7f", "\\x7f", "\\u007F"},
    // 0x9B is CSI to an 8-bit terminal, but in code page 1252 the letter U+203A, shown as such.
    {"C1 CSI byte", "\x9b" "2J", "\xE2\x80\xBA" "2J", "\xE2\x80\xBA" "2J"},
    // A byte that code page 1252 leaves undefined is the C1 control of its value.
    {"byte undefined in 1252", "\x81", "\\x81", "\\u0081"},
};

TEST(NameDisplay, EachControlCharacterInANameOrLaunchNameIsEscapedInEveryCommandsOutput) {
  TempFolder folder;
  size_t run = 0;
  for (const ControlKind& kind : kKinds) {
    const std::string name = "n[[" + kind.bytes + "]].txt";
    const std::string launch = "l[[" + kind.bytes + "]].exe";
    const struct {
      const char* where;
      std::vector<uint8_t> payload;
      std::string marker;
    } places[] = {
        {"name", Payload("setup.exe", {Entry("setup.exe", "MZ"), Entry(name, "hostile")}), "n[["},
        {"launch name", Payload(launch, {Entry("setup.exe", "MZ")}), "l[["},
    };
    for (const auto& place : places) {
      const std::string file = folder.File("payload" + std::to_string(run) + ".bin");
      WriteWholeFile(file, place.payload);
      const std::string out = folder.File("out" + std::to_string(run++));
      const struct {
        std::vector<std::string> arguments;
        bool json;
      } commands[] = {{{"list", file}, false}, {{"list", file, "--json"}, true}, {{"verify", file}, false},
                      {{"extract", file, "-C", out}, false}};
      for (const auto& command : commands) {
        SCOPED_TRACE(std::string(kind.what) + " in the " + place.where + ", " + command.arguments[0] +
                     (command.json ? " --json" : ""));
        const ToolRun result = Mksetup(command.arguments);
        const std::string output = result.out + result.err;
        EXPECT_EQ(RawControlAt(output), -1) << output;
        const size_t shown = ExpectShownAs(output, place.marker, command.json ? kind.json : kind.text);
        // list always shows the name; verify and extract quote it whenever they refuse it.
        if (command.arguments[0] == "list" || result.exitCode != 0) EXPECT_GE(shown, 1u) << output;
      }
    }
  }
}

}  // namespace
