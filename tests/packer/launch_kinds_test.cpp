// Launch files as users ship them, packed with mksetup and opened by the real setup program under
// Wine: a program in a sub-folder with spaces in its path, a .cmd and a .bat, and an .msi that
// Windows Installer installs into Program Files. Each test waits until everything the setup
// program started has ended, then looks at what it left.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <string>
#include <vector>

#include "launch_watch.h"
#include "packer_test_support.h"
#include "setup_session.h"

namespace {

const char kExtractionFolderName[] = "{93BE7657-D655-425A-8E7A-F7D9392A5939}";
const char kBatchScript[] =
    "@echo off\r\n"
    "> batch_report.txt echo %CD%\r\n"
    ">> batch_report.txt echo %~f0\r\n";
const char kProductFolder[] = "selfextract launch check";
// Emulated 32-bit Windows Installer takes its time; this only bounds a hang.
constexpr DWORD kLaunchLimitMs = 600000;

// A file of the build tree, named by its Linux path, as Wine sees it.
std::string BuildTreeFile(const char* linuxPath) {
  std::string path = std::string("Z:") + linuxPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

class LaunchKinds : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(CreateDirectoryA(folder_.File("temp").c_str(), nullptr)); }

  // Packs the folder "in" with `launch` and runs the program until it, and all it started, ended.
  void PackAndRun(const std::string& launch) {
    const ToolRun pack = Mksetup({"pack", folder_.File("in"), "-o", folder_.File("setup.exe"), "--stub",
                                  PACKER_TEST_STUB, "--launch", launch});
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    LaunchWatch watch;
    SetupSession session(folder_.File("setup.exe"), folder_.File("temp"));
    session.BeforeStart([&watch](DWORD threadId) { watch.Adopt(threadId); });
    session.Run();
    ASSERT_FALSE(session.timedOut());
    EXPECT_EQ(session.exitCode(), 18u);
    EXPECT_TRUE(session.boxes().empty());
    ASSERT_TRUE(watch.WaitForAllToEnd(kLaunchLimitMs)) << "what the setup program started still runs";
  }

  std::string Extracted(const std::string& name = "") const {
    return folder_.File("temp") + "\\" + kExtractionFolderName + (name.empty() ? "" : "\\" + name);
  }

  TempFolder folder_;
};

TEST_F(LaunchKinds, AProgramInASubFolderWithSpacesRunsInTheExtractionFolder) {
  const std::string launch = "Setup Files\\Disk 1\\launch probe.exe";
  MakeFile(folder_.File("in\\" + launch), ReadWholeFile(BuildTreeFile(SETUP_LAUNCH_PROBE)));
  MakeFile(folder_.File("in\\Setup Files\\Disk 1\\data.cab"), NoiseData(5000, 1));
  PackAndRun(launch);

  const std::vector<std::string> report = Lines(Text(ReadWholeFile(Extracted("launch_probe.txt"))));
  ASSERT_EQ(report.size(), 2u) << "the probe did not report";
  EXPECT_EQ(_stricmp(report[0].c_str(), Extracted().c_str()), 0) << report[0];
  EXPECT_NE(report[1].find(Extracted(launch)), std::string::npos) << report[1];
}

// Scripts run through the command interpreter, in the extraction folder, whatever their folder.
TEST_F(LaunchKinds, BatchAndCommandScriptsRunInTheExtractionFolder) {
  for (const std::string launch : {"install.cmd", "Setup Scripts\\run setup.bat"}) {
    SCOPED_TRACE(launch);
    MakeFile(folder_.File("in\\" + launch), Bytes(kBatchScript));
    PackAndRun(launch);

    const std::vector<std::string> report = Lines(Text(ReadWholeFile(Extracted("batch_report.txt"))));
    ASSERT_EQ(report.size(), 2u) << "the script did not report";
    EXPECT_EQ(_stricmp(report[0].c_str(), Extracted().c_str()), 0) << report[0];
    EXPECT_EQ(_stricmp(report[1].c_str(), Extracted(launch).c_str()), 0) << report[1];
    DeleteFileA(folder_.File("in\\" + launch).c_str());
    DeleteFileA(Extracted("batch_report.txt").c_str());
  }
}

class InstalledProduct : public LaunchKinds {
 protected:
  void SetUp() override {
    LaunchKinds::SetUp();
    char programFiles[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILESX86, nullptr, SHGFP_TYPE_CURRENT, programFiles), S_OK);
    product_ = std::string(programFiles) + "\\" + kProductFolder;
    Uninstall();
    ASSERT_EQ(GetFileAttributesA(product_.c_str()), INVALID_FILE_ATTRIBUTES) << product_ << " is there already";
  }
  void TearDown() override { Uninstall(); }

  // An install of an earlier run would leave the files in place; the result does not matter, a
  // product that is not installed is fine.
  void Uninstall() {
    RunToEnd("C:\\windows\\system32\\msiexec.exe", ProgramStart("/x \"" + BuildTreeFile(PACKER_TEST_MSI) + "\" /qn"),
             kLaunchLimitMs);
  }

  std::string product_;
};

TEST_F(InstalledProduct, AnMsiInASubFolderIsInstalledByWindowsInstaller) {
  const std::string launch = "Product Setup\\product.msi";
  MakeFile(folder_.File("in\\" + launch), ReadWholeFile(BuildTreeFile(PACKER_TEST_MSI)));
  PackAndRun(launch);

  EXPECT_EQ(ReadWholeFile(product_ + "\\read me.txt"), ReadWholeFile(BuildTreeFile(PACKER_TEST_MSI_README)));
  EXPECT_EQ(ReadWholeFile(product_ + "\\tool.exe"), ReadWholeFile(BuildTreeFile(SETUP_LAUNCH_PROBE)));
}

}  // namespace
