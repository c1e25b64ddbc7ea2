// Damaged and hostile payloads: verify names exactly what is wrong, and extract writes nothing.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <functional>

#include "format/payload_writer.h"
#include "packer_test_support.h"
#include "payload_entries.h"

namespace {

// The launch name is entry 0, so in the messages below entry 1 is data\one.txt and entry 2 is
// data\two.txt. The byte offsets used in ProducerPropertiesAreChecked assume this layout.
std::vector<uint8_t> GoodMerge() {
  return BuildMergeFile("setup.exe", {Entry("setup.exe", "MZ program"), Entry("data\\one.txt", "first"),
                                      Entry("data\\two.txt", "second")});
}

// Formats the value as "0x" plus eight upper-case hex digits, the way the tool's messages quote
// checksums. The 16-byte buffer holds those 10 characters and the NUL.
std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", value);
  return text;
}

// Each test gets its own TempFolder. Both helpers write the same payload.bin inside it, so a later
// call overwrites what an earlier call wrote.
class DamagedPayload : public testing::Test {
 protected:
  // Runs verify and extract on `stream`; verify must fail with `reason`, extract must leave no trace.
  void ExpectRefused(const std::vector<uint8_t>& stream, const std::string& reason) {
    WriteWholeFile(folder_.File("payload.bin"), stream);
    const ToolRun verify = Mksetup({"verify", folder_.File("payload.bin")});
    EXPECT_EQ(verify.exitCode, 1);
    EXPECT_EQ(verify.err, "mksetup: " + folder_.File("payload.bin") + ": " + reason + "\n");
    EXPECT_EQ(verify.out, "");
    // Extract targets a folder that does not exist yet. If it is still absent afterwards, nothing
    // was created, not even the folder itself.
    const ToolRun extract = Mksetup({"extract", folder_.File("payload.bin"), "-C", folder_.File("out")});
    EXPECT_EQ(extract.exitCode, 1);
    EXPECT_NE(extract.err, "");
    EXPECT_FALSE(std::filesystem::exists(folder_.File("out")));
  }

  // Unlike ExpectRefused, this compresses the raw data file itself and checks only verify's exit
  // code and message.
  void ExpectVerifyFails(const std::vector<uint8_t>& merge, const std::string& reason) {
    WriteWholeFile(folder_.File("payload.bin"), CompressPayload(merge));
    const ToolRun verify = Mksetup({"verify", folder_.File("payload.bin")});
    EXPECT_EQ(verify.exitCode, 1);
    EXPECT_EQ(verify.err, "mksetup: " + folder_.File("payload.bin") + ": " + reason + "\n");
  }

  TempFolder folder_;
};

TEST_F(DamagedPayload, BrokenStreamsAreNamedPrecisely) {
  const std::vector<uint8_t> merge = GoodMerge();
  const std::vector<uint8_t> good = CompressPayload(merge);
  // zlib's Adler-32 starts from 1. This is the value a correct trailer holds, used to predict the
  // mismatch message below.
  const uint32_t adler = static_cast<uint32_t>(adler32(1, merge.data(), static_cast<uInt>(merge.size())));

  std::vector<uint8_t> stream = good;
  // Dropping 2 bytes leaves only half of the 4-byte Adler-32 trailer.
  stream.resize(good.size() - 2);
  ExpectRefused(stream, "the Adler-32 trailer is missing or incomplete: the stream is truncated");

  // Half the stream cuts into the deflate data itself, before its final block. The message quotes
  // the length that remains.
  stream.resize(good.size() / 2);
  ExpectRefused(stream, "the compressed data ends after " + std::to_string(stream.size()) +
                            " bytes before its final block: the stream is truncated");

  stream = good;
  // The trailer is big-endian, so the last byte is the checksum's low byte and the stored value
  // becomes adler ^ 0x01.
  stream.back() ^= 0x01;
  ExpectRefused(stream, "the Adler-32 trailer reads " + Hex32(adler ^ 0x01) + ", but the expanded data gives " + Hex32(adler));

  // Block type 3 does not exist.
  stream = good;
  // Byte 2 is the first deflate byte, whose bits 1 and 2 hold BTYPE; setting both gives type 3.
  // The message counts bytes from 1, so it reports byte 3.
  stream[2] |= 0x06;
  ExpectRefused(stream, "the compressed data is damaged near byte 3 of the stream (invalid block type)");

  stream = good;
  // 0x78DB is 30939, which leaves a remainder of 1 when divided by 31 (31 × 998 = 30938).
  stream[1] = 0xDB;
  ExpectRefused(stream, "the zlib header check fails (0x78 0xDB is not a multiple of 31)");
  // 0x881C is 34844 = 31 × 1124, so the check passes. CINFO 8 in 0x88 asks for a window of 2^(8+8)
  // = 65536 bytes.
  stream[0] = 0x88;
  stream[1] = 0x1C;
  ExpectRefused(stream, "the zlib header asks for a window of 65536 bytes; the setup program allows at most 32 KiB");
  // 0x78F9 is 30969 = 31 × 999, so the check passes, but 0xF9 has the FDICT bit 0x20 set.
  stream[0] = 0x78;
  stream[1] = 0xF9;
  ExpectRefused(stream, "the zlib stream needs a preset dictionary, which the setup program cannot supply");
  // A single byte cannot hold the two-byte zlib header.
  stream = {0x0F};
  ExpectRefused(stream, "the payload stream is too short to hold a zlib header");
}

TEST_F(DamagedPayload, BytesAfterTheStreamFailVerifyButNotList) {
  std::vector<uint8_t> stream = CompressPayload(GoodMerge());
  // Two zero bytes are appended after the Adler-32 trailer.
  stream.push_back(0);
  stream.push_back(0);
  WriteWholeFile(folder_.File("payload.bin"), stream);
  const ToolRun verify = Mksetup({"verify", folder_.File("payload.bin")});
  EXPECT_EQ(verify.err, "mksetup: " + folder_.File("payload.bin") + ": 2 bytes follow the end of the zlib stream\n");
  // list still succeeds on this stream; only verify names the trailing bytes.
  EXPECT_EQ(Mksetup({"list", folder_.File("payload.bin")}).exitCode, 0);
}

// Names that would leave the extraction folder or that Windows refuses: the whole payload is
// refused before anything is written.
TEST_F(DamagedPayload, HostileNamesAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::string name;
    std::string reason;
    std::string shown = "";  // how the message quotes the name, where that differs from the name
  };
  const std::vector<Case> cases = {
      {"..\\outside.txt", "has the component \"..\", which would leave the extraction folder"},
      {"data\\..\\..\\outside.txt", "has the component \"..\", which would leave the extraction folder"},
      {"\\rooted.txt", "begins with a separator, so it would leave the extraction folder"},
      {"/rooted.txt", "begins with a separator, so it would leave the extraction folder"},
      {"C:\\drive.txt", "contains ':', which Windows takes for a drive or a stream"},
      {"data\\nul.txt", "has the component \"nul.txt\", a reserved device name on Windows"},
      {"a/../../outside.txt", "has the component \"..\", which would leave the extraction folder"},
      {"tab\there.txt", "contains the control character 0x09, which Windows does not allow in file names",
       "tab\\x09here.txt"},
  };
  for (const Case& hostile : cases) {
    SCOPED_TRACE(hostile.name);
    // Entry 0 is harmless and comes first. The missing out folder therefore shows the refusal
    // happened before any file was written, not when extract reached the hostile entry.
    const std::vector<uint8_t> merge =
        BuildMergeFile("", {Entry("first.txt", "written first if anything were"), Entry(hostile.name, "x")});
    // Only the tab case sets shown, because the message quotes the control character as \x09.
    const std::string shown = hostile.shown.empty() ? hostile.name : hostile.shown;
    ExpectRefused(CompressPayload(merge), "entry 1 (\"" + shown + "\"): the path " + hostile.reason);
  }
  // The launch name goes through the same path rules, and the message names it as the launch name
  // instead of as an entry.
  ExpectRefused(Payload("..\\up.exe", {Entry("a.txt", "a")}),
                "the launch name \"..\\up.exe\" has the component \"..\", which would leave the extraction folder");
}

TEST_F(DamagedPayload, StructuralDamageIsRefusedBeforeAnythingIsWritten) {
  std::vector<uint8_t> merge = GoodMerge();
  // 200 bytes is less than the 264-byte header.
  merge.resize(200);
  ExpectRefused(CompressPayload(merge), "the data file is 200 bytes, shorter than its 264-byte header");

  merge = GoodMerge();
  // The first 4 bytes, little-endian, hold the entry count. 100 records of 296 bytes after the
  // 264-byte header end at 264 + 100 × 296 = 29864, far past this small file.
  WriteLittleEndian32(&merge[0], 100);
  ExpectRefused(CompressPayload(merge), "the header counts 100 entries, whose table ends at byte 29864, but the data "
                                        "file has only " + std::to_string(merge.size()) + " bytes");

  merge = GoodMerge();
  // Cutting 3 bytes shortens the last entry's contents, so its recorded end lies at merge.size() +
  // 3.
  merge.resize(merge.size() - 3);
  ExpectRefused(CompressPayload(merge), "the contents of entry 2 (\"data\\two.txt\") end at byte " +
                                            std::to_string(merge.size() + 3) + ", past the end of the data file (" +
                                            std::to_string(merge.size()) + " bytes)");

  // The empty entry sits between two others, and the message quotes the setup program's own error
  // for it.
  merge = BuildMergeFile("", {Entry("a.txt", "a"), Entry("empty.txt", ""), Entry("c.txt", "c")});
  ExpectRefused(CompressPayload(merge), "entry 1 (\"empty.txt\"): its size is 0; the setup program stops there with "
                                        "\"Invalid data file size\"");

  merge = BuildMergeFile("", {Entry("a.txt", "a")});
  // With the count set to 0, the file is cut back to the bare 264-byte header.
  WriteLittleEndian32(&merge[0], 0);
  merge.resize(264);
  ExpectRefused(CompressPayload(merge), "the data file holds no entries");
}

// What a correct producer guarantees although the setup program never reads it.
TEST_F(DamagedPayload, ProducerPropertiesAreChecked) {
  // Entry 0's record starts right after the 264-byte header, and each record is 296 bytes long, so
  // entry 1's record starts at 560.
  const uint32_t record1 = 264 + 296;
  std::vector<uint8_t> merge = GoodMerge();
  // Offset 0 of a record holds its index field.
  WriteLittleEndian32(&merge[record1], 7);
  ExpectVerifyFails(merge, "entry 1 (\"data\\one.txt\"): its index field is 7, not its position 1");

  merge = GoodMerge();
  // Offset 28 of a record holds the sizeHigh field.
  WriteLittleEndian32(&merge[record1 + 28], 1);
  ExpectVerifyFails(merge, "entry 1 (\"data\\one.txt\"): its sizeHigh field is 1, not 0");

  merge = GoodMerge();
  // Offset 236 of the record lies past the NUL of the short path data\one.txt, in bytes that must
  // all be zero.
  merge[record1 + 36 + 200] = 'x';
  ExpectVerifyFails(merge, "entry 1 (\"data\\one.txt\"): the bytes after the path's terminating NUL are not all zero");

  merge = GoodMerge();
  // Offset 263 lies after the 4-byte count, well past the NUL that ends "setup.exe" in the launch
  // name's bytes.
  merge[4 + 259] = 'x';
  ExpectVerifyFails(merge, "the bytes after the launch name's terminating NUL are not all zero");

  merge = GoodMerge();
  // One extra byte follows the last entry's contents; the message keeps the wording "1 bytes".
  merge.push_back(0);
  ExpectVerifyFails(merge, "1 bytes follow the contents of the last entry in the data file");

  // The launch name must match an entry exactly, including case, even though the next case
  // compares entry names without regard to case.
  ExpectVerifyFails(BuildMergeFile("Setup.exe", {Entry("setup.exe", "x")}), "the launch name \"Setup.exe\" is not one of the entries");
  // The clash is reported on the later entry, which names the earlier one.
  ExpectVerifyFails(BuildMergeFile("", {Entry("a.txt", "x"), Entry("A.TXT", "y")}),
                    "entry 1 (\"A.TXT\") and entry 0 (\"a.txt\") name the same file or folder on Windows; one would "
                    "overwrite or block the other");
  // 100 + 1 + 71 = 172 characters. Added to the 88-character folder, that makes 260, one over the
  // limit of 259.
  const std::string longName = std::string(100, 'd') + "\\" + std::string(71, 'f');
  ExpectVerifyFails(BuildMergeFile("", {Entry(longName, "x")}),
                    "entry 0 (\"" + longName + "\"): the path is 172 characters long; unpacked below the typical "
                    "extraction folder C:\\Users\\<20 characters>\\AppData\\Local\\Temp\\{93BE7657-D655-425A-8E7A-"
                    "F7D9392A5939}\\ (88 characters) its path would be 260 characters, over the limit of 259");
}

}  // namespace
