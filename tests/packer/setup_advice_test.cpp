// What pack tells its user about the setup program beforehand: a launch file that a stock Windows
// would not run, and pauses of more than 10 s; and the estimate that list shows.
#include <gtest/gtest.h>

#include <string>

#include "packer_test_support.h"
#include "text/setup_advice.h"

namespace {

TEST(LaunchWarning, NamesWhatAStockWindowsDoesWithTheTypeAndWhatToLaunchInstead) {
  // These prefixes are shared by the expected texts, which are matched only as the start of the
  // warning, right after the name.
  const std::string notepad = ": a stock Windows opens ";
  const std::string none = ": a stock Windows has no program for ";
  struct Case {
    const char* launch;
    std::string expected;  // the start of the warning after the name, or empty for none
  };
  // Extensions are compared without regard to case (INSTALL.PS1, Setup.Py). A dot inside a folder
  // name, or at the start of ".profile", does not count as an extension.
  const Case cases[] = {
      {"setup.exe", ""},
      {"Disk 1\\Setup.EXE", ""},
      {"product.msi", ""},
      {"install.cmd", ""},
      {"tools/run.bat", ""},
      {"docs/readme.txt", ""},
      {"setup/install.ps1", notepad + ".ps1 files in Notepad instead of running them"},
      {"INSTALL.PS1", notepad + ".ps1 files in Notepad"},
      {"driver\\board.inf", notepad + ".inf files in Notepad"},
      {"tools/run.sh", none + ".sh files, so the setup program opens nothing"},
      {"Setup.Py", none + ".py files"},
      {"app.jar", none + ".jar files"},
      {"bin/setup", none + "files without an extension"},
      {"setup.d/install", none + "files without an extension"},
      {".profile", none + "files without an extension"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.launch);
    const std::string warning = LaunchWarning(c.launch);
    // An empty expectation demands no warning at all.
    if (c.expected.empty()) {
      EXPECT_EQ(warning, "");
      continue;
    }
    // rfind from position 0 finds a match only at the start, so this checks that the warning
    // begins with the name and the expected text.
    EXPECT_EQ(warning.rfind(c.launch + c.expected, 0), 0u) << warning;
    // Every warning must also say that the setup program stays silent about the problem.
    EXPECT_NE(warning.find("the setup program does not report it; "), std::string::npos) << warning;
  }
}

TEST(LaunchWarning, ASuggestionNamesTheFileItself) {
  EXPECT_EQ(LaunchWarning("setup/install.ps1"),
            "setup/install.ps1: a stock Windows opens .ps1 files in Notepad instead of running them, and the setup "
            "program does not report it; launch a .cmd that runs it (powershell -ExecutionPolicy Bypass -File "
            "install.ps1) instead");
}

TEST(PauseWarning, StartsAbove10SecondsAndSaysHowLongAndTheWayOut) {
  // The pause is 800 ms plus 100 ms per file: 0 files give 800 ms, 3 files give 1100 ms.
  EXPECT_EQ(PauseMilliseconds(0), 800u);
  EXPECT_EQ(PauseMilliseconds(3), 1100u);
  // 800 + 92 × 100 = 10000 ms, exactly 10.0 s, so there is no warning. 93 files give 10100 ms,
  // which does warn.
  EXPECT_EQ(PauseWarning(92), "");  // 10.0 s
  EXPECT_EQ(PauseWarning(93),
            "93 files: the setup program will spend 10.1 s in its pauses alone (0.8 s, plus 0.1 s after each file), "
            "besides the unpacking itself; fewer, larger files unpack sooner, for instance an archive that the "
            "launch program unpacks");
  // Durations drop fractions of a second. 592 files give 60000 ms, shown as 1 min. 6695 files give
  // 670300 ms, shown as 11 min 10 s. 100000 files give 10000800 ms, shown as 166 min 40 s.
  const struct {
    uint64_t files;
    const char* duration;
  } durations[] = {{592, "1 min"}, {6695, "11 min 10 s"}, {100000, "166 min 40 s"}};
  for (const auto& d : durations) {
    EXPECT_NE(PauseWarning(d.files).find(std::string(" spend ") + d.duration + " in its"), std::string::npos)
        << PauseWarning(d.files);
  }
}

// Both warnings on the way, and the program is still made; list then shows the estimate.
TEST(PackAdvice, WarnsWithoutFailingAndListShowsTheEstimate) {
  TempFolder folder;
  // These 93 files plus install.ps1 make 94 files, past the 92 that stay within 10.0 s.
  for (int i = 0; i < 93; ++i) MakeFile(HostPath(folder, "in/f" + std::to_string(i) + ".txt"), Bytes("x"));
  MakeFile(HostPath(folder, "in/setup/install.ps1"), Bytes("Write-Host hi"));
  const std::string payload = HostPath(folder, "payload.bin");
  const ToolRun pack = Mksetup({"payload", HostPath(folder, "in"), "-o", payload, "--launch", "setup/install.ps1"});
  ASSERT_EQ(pack.exitCode, 0) << pack.err;
  // The launch warning comes before the pause warning, and the pause warning is prefixed with the
  // input folder.
  EXPECT_EQ(pack.err, "mksetup: warning: " + LaunchWarning("setup/install.ps1") + "\nmksetup: warning: " +
                          HostPath(folder, "in") + ": " + PauseWarning(94) + "\n");

  const ToolRun list = Mksetup({"list", payload});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  // 800 + 94 × 100 = 10200 ms.
  EXPECT_NE(list.out.find("\nthe setup program pauses 10.2 s in all for 94 files (0.8 s, plus 0.1 s after each file)\n"),
            std::string::npos)
      << list.out;
  const ToolRun json = Mksetup({"list", payload, "--json"});
  // The JSON output carries the same estimate in milliseconds.
  EXPECT_NE(json.out.find("\"pauseMilliseconds\": 10200,"), std::string::npos) << json.out;
}

}  // namespace
