// A branded setup program as Windows sees it: its icon and version read with the system's own
// resource and version functions, every other resource of the stub found unchanged by them, and
// the program run, its dialog showing the new icon.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "icon_match.h"
#include "module_resources.h"
#include "packer_test_support.h"
#include "setup_session.h"
#include "test_icons.h"

namespace {

// Each colour is 0xRRGGBB for one quarter of the bitmap icons, in the order top-left, top-right,
// bottom-left, bottom-right that the pixel loop below reads them in.
constexpr uint32_t kQuarters[4] = {0xE02020, 0x20A020, 0x2040E0, 0xF0D000};
const char kExtractionFolderName[] = "{93BE7657-D655-425A-8E7A-F7D9392A5939}";

// Reads one string from the 040904b0 block, which is US English (0x0409) with the Unicode code
// page (0x04B0); "(missing)" makes a failed lookup readable in the assertion output instead of
// crashing on a null pointer.
std::wstring VersionString(const std::vector<uint8_t>& info, const wchar_t* key) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
  if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || value == nullptr) return L"(missing)";
  return static_cast<const wchar_t*>(value);
}

// The colour of an icon's pixel, drawn on black; its images are opaque.
COLORREF IconPixel(HICON icon, int size, int x, int y) {
  HDC screen = GetDC(nullptr);
  HDC context = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, size, size);
  HGDIOBJ previous = SelectObject(context, bitmap);
  RECT all = {0, 0, size, size};
  // The black fill means a pixel the icon leaves transparent reads as black rather than as stale
  // bitmap contents.
  FillRect(context, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  DrawIconEx(context, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
  const COLORREF colour = GetPixel(context, x, y);
  // The old object is selected back first because a bitmap still selected into a context cannot be
  // deleted.
  SelectObject(context, previous);
  DeleteObject(bitmap);
  DeleteDC(context);
  ReleaseDC(nullptr, screen);
  return colour;
}

// COLORREF keeps red in the low byte, so 0xE02020 becomes RGB(0xE0, 0x20, 0x20), which GetPixel
// can compare directly.
COLORREF AsColorref(uint32_t rgb) { return RGB(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF); }

HWND IconControl(HWND dialog) {
  // Only the dialog's direct children are walked, and the first static control that shows an icon
  // wins.
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    char name[32] = {};
    GetClassNameA(child, name, sizeof name);
    // SS_ICON is a value inside the type field, not a flag, so the style is masked with
    // SS_TYPEMASK before the comparison.
    if (lstrcmpiA(name, "Static") == 0 && (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) return child;
  }
  return nullptr;
}

class BrandedProgram : public testing::Test {
 protected:
  void SetUp() override {
    MakeFile(folder_.File("in\\readme.txt"), Bytes("read me\n"));
    images_ = {BitmapIcon(16, kQuarters), BitmapIcon(32, kQuarters), PngIcon(256, 0x3366CC)};
    WriteWholeFile(folder_.File("brand.ico"), IconFile(images_));
    program_ = folder_.File("setup.exe");
    const ToolRun pack = Mksetup({"pack", folder_.File("in"), "-o", program_, "--stub", PACKER_TEST_STUB, "--icon",
                                  folder_.File("brand.ico"), "--version", "ProductName=Widget Studio", "--version",
                                  "CompanyName=Zo\xC3\xAB & Co.", "--version", "FileVersion=2.5.0.17", "--version",
                                  "LegalCopyright=\xC2\xA9 2026 Zo\xC3\xAB", "--version",
                                  "FileDescription=Widget Studio Setup"});
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
  }

  TempFolder folder_;
  std::vector<TestIconImage> images_;
  std::string program_;
};

}  // namespace

TEST_F(BrandedProgram, WindowsFindsTheIconsImagesAndDrawsThem) {
  HMODULE module = LoadLibraryExA(program_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  // Resource type 14 is the icon group and 3 a single icon image; the stub's group and the branded
  // one share the name 1000 and language 1033, so the packer must have replaced the group in
  // place.
  std::vector<uint8_t> group = ResourceBytes(module, MAKEINTRESOURCEA(14), MAKEINTRESOURCEA(1000), 1033);
  // An icon group is a 6-byte header followed by one 14-byte entry per image, so the three images
  // of images_ give 6 + 14 * 3 = 48 bytes.
  ASSERT_EQ(group.size(), 6u + 14 * 3);
  // The system picks each image by the size asked for, from the group's entries.
  const struct {
    int size;
    size_t image;
  } picks[] = {{16, 0}, {32, 1}, {256, 2}};
  for (const auto& pick : picks) {
    SCOPED_TRACE(pick.size);
    // For each requested size, the system chooses an entry from the group; the bytes of the image
    // it names must match the image given at that position in the .ico.
    const int id = LookupIconIdFromDirectoryEx(group.data(), TRUE, pick.size, pick.size, LR_DEFAULTCOLOR);
    EXPECT_EQ(ResourceBytes(module, MAKEINTRESOURCEA(3), MAKEINTRESOURCEA(id), 1033), images_[pick.image].bytes);
  }
  for (int size : {16, 32}) {
    SCOPED_TRACE(size);
    HICON icon = static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(1000), IMAGE_ICON, size, size, 0));
    ASSERT_NE(icon, nullptr);
    for (int quarter = 0; quarter < 4; ++quarter) {
      // For size 32 and quarter 3, x = 3 * 32 / 4 = 24 and y = 24, the centre of the bottom-right
      // quarter, which is far from any colour border.
      const int x = quarter % 2 == 0 ? size / 4 : 3 * size / 4;
      const int y = quarter < 2 ? size / 4 : 3 * size / 4;
      EXPECT_EQ(IconPixel(icon, size, x, y), AsColorref(kQuarters[quarter])) << quarter;
    }
    DestroyIcon(icon);
  }
  FreeLibrary(module);
}

TEST_F(BrandedProgram, WindowsReadsTheVersionInformation) {
  // The temp paths are plain ASCII, so widening each char is enough here.
  const std::wstring path(program_.begin(), program_.end());
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
  EXPECT_EQ(VersionString(info, L"ProductName"), L"Widget Studio");
  EXPECT_EQ(VersionString(info, L"CompanyName"), L"Zo\u00eb & Co.");
  EXPECT_EQ(VersionString(info, L"FileDescription"), L"Widget Studio Setup");
  EXPECT_EQ(VersionString(info, L"FileVersion"), L"2.5.0.17");
  EXPECT_EQ(VersionString(info, L"LegalCopyright"), L"\u00a9 2026 Zo\u00eb");
  EXPECT_EQ(VersionString(info, L"ProductVersion"), L"1, 0, 0, 0") << "not asked for, kept";
  EXPECT_EQ(VersionString(info, L"InternalName"), L"Setup") << "not asked for, kept";

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  // 0xFEEF04BD is the fixed signature that every VS_FIXEDFILEINFO carries.
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00020005u);
  EXPECT_EQ(fixed->dwFileVersionLS, 17u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 2u);
  WORD* translation = nullptr;
  // The translation pair must name the same language and code page as the string block that
  // VersionString reads.
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 0x04B0);
}

TEST_F(BrandedProgram, EveryOtherResourceOfTheStubIsThereByteForByte) {
  const auto stub = ReadModuleResources(PACKER_TEST_STUB);
  const auto program = ReadModuleResources(program_);
  ASSERT_TRUE(stub.count("#5/#1100/1033")) << "the stub has its dialog template";
  size_t compared = 0;
  for (const auto& resource : stub) {
    // Keys look like "#5/#1100/1033", with the type first; types 3, 14 and 16 (icon images, icon
    // groups, version) are the ones branding replaces, so they are skipped.
    const std::string type = resource.first.substr(0, resource.first.find('/'));
    if (type == "#3" || type == "#14" || type == "#16") continue;
    SCOPED_TRACE(resource.first);
    ASSERT_TRUE(program.count(resource.first));
    EXPECT_EQ(program.at(resource.first), resource.second);
    ++compared;
  }
  EXPECT_EQ(compared, 2u) << "the dialog template and the manifest";
  size_t icons = 0;
  // rfind with position 0 only matches at the start, so this counts keys whose type is #3.
  for (const auto& resource : program) icons += resource.first.rfind("#3/", 0) == 0 ? 1 : 0;
  EXPECT_EQ(icons, 3u) << "the stub's two images went with its group";
}

// Judged by the pixels on screen: Wine answers WM_GETICON sent from another process with
// ERROR_INVALID_WINDOW_HANDLE, and an icon handle of another process cannot be read there.
TEST_F(BrandedProgram, TheDialogShowsTheNewIcon) {
  const std::vector<uint8_t> image = images_[1].bytes;
  HICON fromFile = CreateIconFromResourceEx(const_cast<uint8_t*>(image.data()), static_cast<DWORD>(image.size()), TRUE,
                                            0x00030000, 32, 32, 0);
  ASSERT_NE(fromFile, nullptr);
  HMODULE stub = LoadLibraryExA(PACKER_TEST_STUB, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  // The stub's icon is loaded at 32 x 32 so that it is compared at the same size as the new image.
  HICON stubIcon = static_cast<HICON>(LoadImageA(stub, MAKEINTRESOURCEA(1000), IMAGE_ICON, 32, 32, 0));
  ASSERT_NE(stubIcon, nullptr);

  const std::string temp = folder_.File("temp");
  ASSERT_TRUE(CreateDirectoryA(temp.c_str(), nullptr));
  SetupSession session(program_, temp);
  // The scores start at opposite ends so that max and min move on the first look.
  double newIcon = 0;
  double oldIcon = 1;
  int looks = 0;
  session.Run([&](SetupSession& s) {
    HWND control = s.dialogSeen() ? IconControl(s.dialogWindow()) : nullptr;
    // Sampling stops after 50 looks or once a good match is seen; until the dialog and its icon
    // control exist, nothing is counted.
    if (control == nullptr || looks >= 50 || newIcon >= 0.95) return;
    ++looks;
    newIcon = std::max(newIcon, IconMatch(control, fromFile));
    oldIcon = std::min(oldIcon, IconMatch(control, stubIcon));
  });
  EXPECT_FALSE(session.timedOut());
  EXPECT_EQ(session.exitCode(), 18u);
  EXPECT_GE(newIcon, 0.95) << "the icon control shows the .ico's 32 x 32 image";
  EXPECT_LT(oldIcon, 0.5) << "and not the stub's own icon";
  EXPECT_EQ(ReadWholeFile(temp + "\\" + kExtractionFolderName + "\\readme.txt"), Bytes("read me\n"));
  DestroyIcon(stubIcon);
  FreeLibrary(stub);
  DestroyIcon(fromFile);
}
