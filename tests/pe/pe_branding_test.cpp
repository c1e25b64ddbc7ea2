// Branding a stub's resources: the icon group rewritten with the new images under free IDs, the
// old images dropped unless another group lists them, the version block edited, and everything
// else, in the tree and in a real program written with it, left byte for byte.
#include <gtest/gtest.h>

#include "pe/pe_branding.h"
#include "pe/pe_layout.h"
#include "pe_test_support.h"
#include "test_icons.h"

namespace {

constexpr uint32_t kQuarters[4] = {0xE02020, 0x20A020, 0x2040E0, 0xF0D000};

// These are Windows resource type IDs: 3 for icon images, 14 for icon groups, 16 for version. 1033
// is the US English language ID.
const ResourceName kIcon = Id(3);
const ResourceName kGroup = Id(14);
const ResourceName kVersion = Id(16);
const ResourceName kEnglish = Id(1033);

// Builds a group-icon directory: a 6-byte header (reserved 0, type 1, count), then 14 bytes per
// image. The last two bytes of each entry hold the image's ID, little-endian; the other entry
// fields are fixed.
std::vector<uint8_t> Group(const std::vector<uint16_t>& ids) {
  std::vector<uint8_t> group = {0, 0, 1, 0, static_cast<uint8_t>(ids.size()), 0};
  for (uint16_t id : ids) {
    group.insert(group.end(), {16, 16, 0, 0, 1, 0, 8, 0, 4, 0, 0, 0});
    group.insert(group.end(), {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)});
  }
  return group;
}

// A stub's resources: group 1000 of icons 1 and 2, a second group listing 2 and 3, a dialog.
ResourceTree StubLikeTree() {
  ResourceTree tree;
  // Icon 2 is listed by both groups and icon 3 only by group 1001, so replacing group 1000 may
  // drop icon 1 alone.
  for (uint16_t id : {1, 2, 3}) tree[kIcon][Id(id)][kEnglish] = ResourceData{0, Text("old icon " + std::to_string(id))};
  tree[kGroup][Id(1000)][kEnglish] = ResourceData{0, Group({1, 2})};
  tree[kGroup][Id(1001)][kEnglish] = ResourceData{0, Group({2, 3})};
  tree[Id(5)][Id(1100)][kEnglish] = ResourceData{0, Text("dialog template")};
  return tree;
}

std::vector<IconImage> Images() {
  std::vector<IconImage> images;
  // Two bitmap images and one PNG image, of 16, 32 and 48 pixels, all built from the kQuarters
  // values.
  for (const TestIconImage& made : {BitmapIcon(16, kQuarters), BitmapIcon(32, kQuarters), PngIcon(48, 0x3366CC)}) {
    IconImage image;
    image.width = made.width;
    image.height = made.height;
    image.colorCount = 0;
    image.planes = 1;
    image.bitCount = made.bitCount;
    image.bytes = made.bytes;
    images.push_back(image);
  }
  return images;
}

}  // namespace

TEST(PeBranding, TheIconGroupListsTheNewImagesUnderFreeIdsAndOnlyUnsharedOldImagesGo) {
  ResourceTree tree = StubLikeTree();
  const std::vector<IconImage> images = Images();

  ReplaceIconGroup(tree, images);

  // Icon 1 was the old group's alone; 2 and 3 stay for group 1001; the new images take 1, 4, 5.
  const ResourceNames& icons = tree.at(kIcon);
  ASSERT_EQ(icons.size(), 5u);
  EXPECT_EQ(icons.at(Id(2)).at(kEnglish).bytes, Text("old icon 2"));
  EXPECT_EQ(icons.at(Id(3)).at(kEnglish).bytes, Text("old icon 3"));
  // The new images take the lowest free IDs in order: 1, freed when its old image was dropped,
  // then 4 and 5.
  const uint16_t ids[3] = {1, 4, 5};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(icons.at(Id(ids[i])).at(kEnglish).bytes, images[i].bytes) << i;

  const std::vector<uint8_t>& group = tree.at(kGroup).at(Id(1000)).at(kEnglish).bytes;
  // A 6-byte header plus three 14-byte entries makes 48 bytes.
  ASSERT_EQ(group.size(), 6u + 3 * 14);
  EXPECT_EQ(Get16(group, 0), 0u);
  EXPECT_EQ(Get16(group, 2), 1u);
  EXPECT_EQ(Get16(group, 4), 3u);
  // The fields are width, height, colour count and reserved, then planes and bit count; every
  // image is listed at 32 bits per pixel.
  const uint32_t expected[3][6] = {{16, 16, 0, 0, 1, 32}, {32, 32, 0, 0, 1, 32}, {48, 48, 0, 0, 1, 32}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const size_t entry = 6 + 14 * i;
    for (size_t field = 0; field < 4; ++field) EXPECT_EQ(group[entry + field], expected[i][field]) << field;
    EXPECT_EQ(Get16(group, entry + 4), expected[i][4]);
    EXPECT_EQ(Get16(group, entry + 6), expected[i][5]);
    // Offset 8 of an entry holds the image's byte size, and offset 12 holds its ID.
    EXPECT_EQ(Get32(group, entry + 8), images[i].bytes.size());
    EXPECT_EQ(Get16(group, entry + 12), ids[i]);
  }
  // The untouched group and the dialog type must equal the same parts of a freshly built tree.
  EXPECT_EQ(tree.at(kGroup).at(Id(1001)), StubLikeTree().at(kGroup).at(Id(1001)));
  EXPECT_EQ(tree.at(Id(5)), StubLikeTree().at(Id(5)));
}

TEST(PeBranding, TheGroupKeepsItsLanguageAndAProgramWithoutIconsGetsOne) {
  ResourceTree german;
  // 1031 is the German language ID.
  german[kIcon][Id(7)][Id(1031)] = ResourceData{0, Text("old")};
  german[kGroup][Id(1000)][Id(1031)] = ResourceData{0, Group({7})};
  ReplaceIconGroup(german, Images());
  EXPECT_EQ(german.at(kGroup).at(Id(1000)).count(Id(1031)), 1u);
  // Icon 7 was listed only by the replaced group, so it is dropped.
  EXPECT_EQ(german.at(kIcon).count(Id(7)), 0u);
  EXPECT_EQ(german.at(kIcon).at(Id(1)).count(Id(1031)), 1u);

  ResourceTree none;
  // With no group present, one is made as group 1000 in US English, and the images take IDs
  // starting from 1.
  ReplaceIconGroup(none, Images());
  EXPECT_EQ(none.at(kIcon).size(), 3u);
  // Offset 6 + 12 is the ID field of the first entry.
  EXPECT_EQ(Get16(none.at(kGroup).at(Id(1000)).at(kEnglish).bytes, 6 + 12), 1u);
}

TEST(PeBranding, ADamagedIconGroupIsRefused) {
  ResourceTree tree = StubLikeTree();
  std::vector<uint8_t>& group = tree[kGroup][Id(1001)][kEnglish].bytes;
  // Byte 4 is the image count, but the group has room for only 2 entries. The damaged group is not
  // the one being replaced, so every group is read.
  group[4] = 9;
  // The try block with FAIL checks both that a PeError is thrown and that its message is exact.
  try {
    ReplaceIconGroup(tree, Images());
    FAIL() << "accepted";
  } catch (const PeError& error) {
    EXPECT_STREQ(error.what(), "an icon group is damaged: it lists 9 images but has room for fewer");
  }
}

TEST(PeBranding, VersionStringsGoIntoEveryBlockOrANewOne) {
  ResourceTree tree = ReadTree(LoadFixture("res64s"));
  SetVersionStrings(tree, {{u"ProductName", u"Widget"}, {u"ProductVersion", u"3.1.4.1"}});
  const VersionNode root = ReadVersionBlock(tree.at(kVersion).at(Id(1)).at(kEnglish).bytes);
  EXPECT_EQ(Get32(root.value, 16), 0x00030001u);
  // The path is StringFileInfo, then the string table, then its strings. The table ends with four
  // strings, with ProductName third.
  ASSERT_EQ(root.children.at(0).children.at(0).children.size(), 4u);
  EXPECT_TRUE(root.children[0].children[0].children[2].key == u"ProductName");

  ResourceTree none;
  // With no version resource, one is made under ID 1 in US English, holding only the given string.
  SetVersionStrings(none, {{u"CompanyName", u"Example"}});
  const VersionNode made = ReadVersionBlock(none.at(kVersion).at(Id(1)).at(kEnglish).bytes);
  EXPECT_TRUE(made.children.at(0).children.at(0).children.at(0).key == u"CompanyName");
}

// A real program, branded: every resource but the icon group, its images and the version block
// reads back as it was.
TEST(PeBranding, BrandingARealProgramLeavesEveryOtherResourceAsItWas) {
  for (const char* fixture : {"res32", "res32last", "res64s"}) {
    SCOPED_TRACE(fixture);
    const std::vector<uint8_t> original = LoadFixture(fixture);
    Branding branding;
    branding.icon = Images();
    branding.strings = {{u"FileDescription", u"Widget Setup"}};
    const ResourceTree before = ReadTree(original);
    const ResourceTree after = ReadTree(BrandStub(original, branding));

    // The expected tree is the fixture's tree with the same two edits applied; the branded program
    // must read back equal to it.
    ResourceTree expected = before;
    ReplaceIconGroup(expected, branding.icon);
    SetVersionStrings(expected, branding.strings);
    EXPECT_EQ(after, expected);
    // Compares each type present before branding, except version, with its state afterwards.
    for (const auto& type : before) {
      if (type.first == kVersion) continue;
      EXPECT_EQ(after.at(type.first), type.second);
    }
    EXPECT_EQ(after.at(kIcon).size(), 3u);
  }
  // A default Branding asks for nothing, so the output bytes equal the input.
  EXPECT_EQ(BrandStub(LoadFixture("res32"), Branding{}), LoadFixture("res32")) << "nothing asked, nothing changed";
}

// Reproducible output: the linker's time stamp and a version block's date are lowered to the
// latest dates when later; when neither is, the program stays byte for byte.
TEST(PeBranding, LatestDatesLowerOnlyTheLaterStampAndVersionDate) {
  std::vector<uint8_t> stub = LoadFixture("res32");
  ResourceTree tree = ReadTree(stub);
  // Takes the first version resource, whatever its ID and language.
  ResourceData& block = tree.at(kVersion).begin()->second.begin()->second;
  VersionNode root = ReadVersionBlock(block.bytes);
  pe::Write32(root.value, kFixedFileDateOffset, 0x01DC0000);  // windres never writes a date
  block.bytes = WriteVersionBlock(root);
  stub = WritePeImage(ReadPeImage(stub), tree);
  // This is the byte offset of the COFF time stamp within the file.
  const uint64_t stampField = ReadPeImage(stub).coffHeaderOffset + pe::kCoffTimeDateStampOffset;
  pe::Write32(stub, stampField, 1800000000);

  // Both latest dates are later than the program's own, so the output is byte for byte the same.
  EXPECT_EQ(BrandStub(stub, Branding{{}, {}, LatestDates{1900000000, 0x01DD000000000000}}), stub);
  const std::vector<uint8_t> lowered = BrandStub(stub, Branding{{}, {}, LatestDates{1700000000, 0x01D0000000000000}});
  EXPECT_EQ(pe::Read32(lowered, stampField), 1700000000u);
  const VersionNode date = ReadVersionBlock(ReadTree(lowered).at(kVersion).begin()->second.begin()->second.bytes);
  // The 64-bit date is stored high dword first: 0x01D00000 at the offset, and 0 in the next four
  // bytes.
  EXPECT_EQ(pe::Read32(date.value, kFixedFileDateOffset), 0x01D00000u);
  EXPECT_EQ(pe::Read32(date.value, kFixedFileDateOffset + 4), 0u);
}
