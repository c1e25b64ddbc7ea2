// The whole worker under Wine: a real payload resource in a module of ours, the real working
// folders below a fresh TMP, real files and times, a real launched program, and every stage as
// the user sees it on a real window.
#include "extract/extraction_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

#include "extract/progress_link.h"
#include "extract/work_directories.h"
#include "extract_fixtures.h"
#include "format/merge_format.h"
#include "format/payload_writer.h"
#include "payload_entries.h"
#include "payload_module.h"
#include "running_programs.h"
#include "temp_folder.h"
#include "test_dialog.h"

namespace {

using Lines = std::vector<std::string>;

constexpr char kExtractionName[] = "{93BE7657-D655-425A-8E7A-F7D9392A5939}";
constexpr char kWorkName[] = "{5A659A68-DCC7-42FC-8677-554E990BC882}";
constexpr char kRollback[] = "Rollback the updated file...";

bool IsMergeTempName(const std::string& name) {
  return name.size() == 8 && name.compare(0, 3, "000") == 0 &&
         std::all_of(name.begin(), name.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) &&
                                                                   !std::islower(static_cast<unsigned char>(c)); });
}

// What the worker shows from its start up to the 100% after the inflation, on every run that
// gets that far.
Lines StagesUpToLoading() {
  return {"range 1-100",
          BarLine(0),
          PercentLine(""),
          StatusLine("Preparing data file..."),
          BarLine(25),
          PercentLine("25%"),
          BarLine(50),
          PercentLine("50%"),
          StatusLine("Extracting file information..."),
          BarLine(75),
          PercentLine("75%"),
          StatusLine("Decompressing merge data file..."),
          BarLine(100),
          PercentLine("100%"),
          StatusLine(""),
          BarLine(0),
          PercentLine("0%"),
          StatusLine("Initializing file information...")};
}

Lines FirstStageLines(size_t count) {
  const Lines all = StagesUpToLoading();
  return Lines(all.begin(), all.begin() + count);
}

Lines Cleanup() { return {BarLine(0), PercentLine(""), StatusLine(""), "destroy"}; }

Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Reserves the free address space in blocks of `smallest` bytes and up, so that no block of twice
// that size can be had while it lives; smaller blocks still can. Nothing is committed.
class AddressSpaceSqueeze {
 public:
  explicit AddressSpaceSqueeze(SIZE_T smallest) {
    for (SIZE_T block = kLargestBlock; block >= smallest; block /= 2) {
      while (void* reserved = VirtualAlloc(nullptr, block, MEM_RESERVE, PAGE_NOACCESS)) {
        reservations_.push_back(reserved);
      }
    }
  }
  ~AddressSpaceSqueeze() {
    for (void* reserved : reservations_) VirtualFree(reserved, 0, MEM_RELEASE);
  }
  AddressSpaceSqueeze(const AddressSpaceSqueeze&) = delete;
  AddressSpaceSqueeze& operator=(const AddressSpaceSqueeze&) = delete;

  // Whether a block of `size` bytes could still be had.
  static bool Fits(SIZE_T size) {
    void* block = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
    if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
    return block != nullptr;
  }

 private:
  static constexpr SIZE_T kLargestBlock = SIZE_T{1} << 30;

  std::vector<void*> reservations_;
};

class ExtractionWorker : public testing::Test {
 protected:
  ExtractionWorker() : temp_(folder_.path().string() + "\\"), tempPath_(temp_) {
    extractionLength_ = CreateExtractionDirectory(nullptr);
  }
  ~ExtractionWorker() override { std::memset(g_extractionDirectory, 0, sizeof(g_extractionDirectory)); }

  void Run(const std::vector<uint8_t>& payload) {
    PayloadModule module(folder_.path().string(), payload);
    ASSERT_TRUE(module.loaded());
    elapsed_ = dialog_.RunThreadProc(ExtractionThreadProc);
  }

  std::string Extracted(const std::string& name = "") const { return temp_ + kExtractionName + "\\" + name; }
  std::string WorkDirectory() const { return temp_ + kWorkName; }

  // Every run ends the same way: the controls reset, the end notification, no work folder.
  void ExpectCleanEnd() {
    const Lines lines = dialog_.Lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(Lines(lines.end() - 4, lines.end()), Cleanup());
    EXPECT_FALSE(DirectoryExists(WorkDirectory()));
    EXPECT_TRUE(DirectoryExists(Extracted()));
  }

  void ExpectOneBox(const std::string& text) {
    ASSERT_EQ(dialog_.boxes().size(), 1u);
    ExpectErrorBox(dialog_.boxes()[0], text);
  }

  static void ExpectErrorBox(const BoxRecord& box, const std::string& text) {
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.caption, "Setup");
    EXPECT_TRUE(box.ownedByDialog);
    EXPECT_TRUE(box.errorIcon);
  }

  TempFolder folder_;
  std::string temp_;
  TempPathScope tempPath_;
  CancelEventScope cancel_;
  TestDialog dialog_;
  int extractionLength_ = 0;
  DWORD elapsed_ = 0;
};

TEST_F(ExtractionWorker, NormalRunShowsEveryStageInOrderAndOpensNothingWithoutALaunchName) {
  ASSERT_GT(extractionLength_, 0);
  Run(Payload("", {Entry("one.txt", "first"), Entry("sub dir\\two.txt", "second")}));

  const Lines expected = Join({StagesUpToLoading(),
                               {StatusLine("Extracting file information..."), BarLine(50), PercentLine("50%"),
                                BarLine(100), PercentLine("100%")},
                               {BarLine(50), PercentLine("50%"), BarLine(100), PercentLine("100%"),
                                StatusLine("Process completed.")},
                               Cleanup()});
  EXPECT_EQ(dialog_.Lines(), expected);
  EXPECT_TRUE(dialog_.boxes().empty());
  ExpectCleanEnd();
  EXPECT_EQ(FolderContents(Extracted()), (Lines{"one.txt", "sub dir"}));
  EXPECT_EQ(ReadWholeFile(Extracted("sub dir\\two.txt")), (std::vector<uint8_t>{'s', 'e', 'c', 'o', 'n', 'd'}));
  // Of all that the run made in TMP only the extraction folder is left.
  EXPECT_EQ(FolderContents(folder_.path().string()), Lines{kExtractionName});
}

TEST_F(ExtractionWorker, TemporaryFilesLiveOnlyInTheWorkFolderAndTheMergeNameBeginsWith000) {
  Lines whileInflating;
  Lines whileLoading;
  dialog_.OnEvent([&](const UiEvent& event) {
    if (event.kind != UiEvent::kText || event.control != IDC_STATUS) return;
    if (event.text == "Decompressing merge data file...") whileInflating = FolderContents(WorkDirectory());
    if (event.text == "Initializing file information...") whileLoading = FolderContents(WorkDirectory());
  });

  Run(Payload("", {Entry("a.txt", "a")}));

  ASSERT_EQ(whileInflating.size(), 1u);  // the payload file, named from the tick count
  EXPECT_EQ(whileInflating[0].size(), 8u);
  ASSERT_EQ(whileLoading.size(), 1u);  // the payload file is gone once expanded
  EXPECT_TRUE(IsMergeTempName(whileLoading[0])) << whileLoading[0];
  ExpectCleanEnd();
}

// Tick counts and the numbers their merge file takes, worked out by hand: the product with 12345
// wraps in 32 bits between 347911 and 347912, where the number drops from its largest value to 0.
// That largest value, 492259, is "000782E3" in the name, and 1414 is "00000586".
TEST(MergeFileNumber, WrapsInThirtyTwoBitsAndDivides) {
  const struct {
    uint32_t tick;
    uint32_t number;
  } rows[] = {{0, 0}, {1000, 1414}, {347911, 492259}, {347912, 0}, {347916, 6}, {0xFFFFFFFFu, 492258}};
  for (const auto& row : rows) EXPECT_EQ(MergeFileNumber(row.tick), row.number) << row.tick;
}

TEST_F(ExtractionWorker, UncancelledRunSpendsAtLeastEightHundredMsPlusAHundredPerEntry) {
  Run(Payload("", {Entry("a.txt", "a"), Entry("b.txt", "b"), Entry("c.txt", "c")}));
  // Loosely: a lower bound only, with a little room for the timer's granularity.
  EXPECT_GE(elapsed_, 1100u - 50u);
  EXPECT_TRUE(dialog_.boxes().empty());
}

// How long a run takes without an event is left to the benchmarks; that a poll without an event
// answers at once from the dialog's flag is shown in the progress link's tests.
TEST_F(ExtractionWorker, WithoutCancelEventNothingCancels) {
  CancelEventScope noEvent(false);
  Run(Payload("", {Entry("a.txt", "a"), Entry("b.txt", "b"), Entry("c.txt", "c")}));
  EXPECT_EQ(dialog_.Lines()[dialog_.Lines().size() - 5], StatusLine("Process completed."));
  EXPECT_EQ(FolderContents(Extracted()), (Lines{"a.txt", "b.txt", "c.txt"}));
}

TEST_F(ExtractionWorker, CompleteRunStampsEveryFileAndLaunchesTheProbeInTheExtractionFolder) {
  const std::vector<uint8_t> probe = ReadWholeFile(BesideTestProgram("launch_probe.exe"));
  ASSERT_FALSE(probe.empty());
  const PayloadEntry data = Entry("data\\deep er\\info.txt", "information", 7);
  const PayloadEntry top = Entry("readme.txt", "read me", 8);
  Run(Payload("probe.exe", {Entry("probe.exe", probe, 6), data, top}));

  EXPECT_TRUE(dialog_.boxes().empty());
  ExpectCleanEnd();
  const bool keepsCreationTimes = KeepsCreationTimes(Extracted());
  for (const PayloadEntry& entry : {data, top}) {
    FileTimes times{};
    ASSERT_TRUE(ReadFileTimes(Extracted(entry.relativePath), &times));
    EXPECT_EQ(times.lastWrite, entry.lastWriteTime) << entry.relativePath;
    EXPECT_EQ(times.lastAccess, entry.lastAccessTime) << entry.relativePath;
    if (keepsCreationTimes) {
      EXPECT_EQ(times.creation, entry.creationTime) << entry.relativePath;
    }
    EXPECT_EQ(ReadWholeFile(Extracted(entry.relativePath)), entry.contents);
  }
  EXPECT_EQ(ReadWholeFile(Extracted("probe.exe")), probe);

  // The probe reports from its own current directory, so finding its report there already shows
  // where it ran.
  const std::string report = Extracted("launch_probe.txt");
  for (int waited = 0; waited < 20000 && !FileExists(report); waited += 50) Sleep(50);
  ASSERT_TRUE(FileExists(report));
  std::ifstream in(report);
  std::string directory;
  std::string commandLine;
  std::getline(in, directory);
  std::getline(in, commandLine);
  std::string expectedDirectory = Extracted();
  expectedDirectory.pop_back();
  EXPECT_EQ(directory, expectedDirectory);
  EXPECT_NE(commandLine.find("probe.exe"), std::string::npos) << commandLine;
}

// The failures found before any entry is written, each reported in one box after a fixed run of
// stages, then the cleanup: a missing payload, a data file that is empty, has no entries or fails
// a bounds check. Nothing is written, inside the extraction folder or beside it.
TEST_F(ExtractionWorker, FailureBeforeUnpackingShowsItsBoxAfterItsStagesAndWritesNothing) {
  const std::vector<uint8_t> good = BuildMergeFile("", {Entry("a.txt", "aaaa"), Entry("b.txt", "bbbb")});
  std::vector<uint8_t> moreEntries = good;
  WriteLittleEndian32(&moreEntries[kHeaderEntryCountOffset], 1000);
  std::vector<uint8_t> overflowing = good;
  WriteLittleEndian32(&overflowing[kHeaderEntryCountOffset], 0x0DD67C8Bu);  // x 296 wraps to a small number
  const char* const kTableTruncated =
      "The data file is damaged (its entry table is incomplete), extraction process aborted.";
  const struct {
    const char* name;
    std::vector<uint8_t> mergeFile;
    const char* message;
    bool withResource = true;
  } rows[] = {
      {"no payload resource", {}, "Failed to extract the data, extraction process aborted.", false},
      {"empty merge file", {}, "No data in the decompressed data file, extraction process aborted."},
      {"no entries", BuildMergeFile("probe.exe", {}), "No files required to extract, process aborted."},
      {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 100),
       "The data file is damaged (its header is incomplete), extraction process aborted."},
      {"entry table past the end", moreEntries, kTableTruncated},
      {"entry count that overflows", overflowing, kTableTruncated},
      {"contents past the end", std::vector<uint8_t>(good.begin(), good.end() - 1),
       "The data file is damaged (its file contents are incomplete), extraction process aborted."},
      {"name leaving the folder", BuildMergeFile("", {Entry("a.txt", "a"), Entry("..\\evil.txt", "e")}),
       "The data file holds an invalid file name, extraction process aborted."},
      {"launch name leaving the folder", BuildMergeFile("..\\evil.exe", {Entry("a.txt", "a")}),
       "The data file names an invalid launch file, extraction process aborted."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TestDialog dialog;
    {
      PayloadModule module(folder_.path().string(), CompressPayload(row.mergeFile), row.withResource);
      ASSERT_TRUE(module.loaded());
      dialog.RunThreadProc(ExtractionThreadProc);
    }
    const Lines stages = row.withResource ? StagesUpToLoading() : FirstStageLines(9);
    EXPECT_EQ(dialog.Lines(), Join({stages, {"box " + std::string(row.message)}, Cleanup()}));
    ASSERT_EQ(dialog.boxes().size(), 1u);
    ExpectErrorBox(dialog.boxes()[0], row.message);
    EXPECT_FALSE(DirectoryExists(WorkDirectory()));
    EXPECT_TRUE(DirectoryExists(Extracted()));
    EXPECT_TRUE(FolderContents(Extracted()).empty());
    EXPECT_FALSE(FileExists(temp_ + "evil.txt"));
  }
}

TEST_F(ExtractionWorker, WorkFolderNameTakenByAFileMeansNoTemporaryFile) {
  WriteWholeFile(WorkDirectory(), {'b', 'l', 'o', 'c', 'k'});
  Run(Payload("", {Entry("a.txt", "a")}));

  ExpectOneBox("Failed to create temporary data file, extraction process aborted.");
  EXPECT_EQ(ReadWholeFile(WorkDirectory()), (std::vector<uint8_t>{'b', 'l', 'o', 'c', 'k'}));
  EXPECT_TRUE(FolderContents(Extracted()).empty());
  const Lines lines = dialog_.Lines();
  EXPECT_EQ(Lines(lines.end() - 4, lines.end()), Cleanup());
}

TEST_F(ExtractionWorker, DamagedStreamIsReportedAndBothTemporaryFilesGo) {
  std::vector<uint8_t> payload = Payload("", {Entry("a.txt", std::string(5000, 'z'))});
  payload.back() ^= 0x01;  // the Adler-32 trailer no longer matches
  Run(payload);

  ExpectOneBox("Failed to decompress the data, extraction process aborted.");
  ExpectCleanEnd();
  EXPECT_TRUE(FolderContents(Extracted()).empty());
}

// A 32-bit process runs out of room for a large merge data file long before Windows runs out of
// memory; the user must be told instead of seeing a run that ends as if it had succeeded.
TEST_F(ExtractionWorker, MergeFileWithoutRoomInTheAddressSpaceIsReportedAndWritesNothing) {
  if (sizeof(void*) == 8) GTEST_SKIP() << "a 64-bit process does not run out of address space";
  constexpr SIZE_T kSqueezeFrom = 16u << 20;
  const std::vector<uint8_t> payload =
      Payload("", {Entry("small.txt", "fits"), Entry("zeros.bin", std::vector<uint8_t>(2 * kSqueezeFrom), 2)});
  PayloadModule module(folder_.path().string(), payload);
  ASSERT_TRUE(module.loaded());
  {
    AddressSpaceSqueeze squeeze(kSqueezeFrom);
    ASSERT_FALSE(AddressSpaceSqueeze::Fits(2 * kSqueezeFrom));
    dialog_.RunThreadProc(ExtractionThreadProc);
  }

  const Lines expected = Join(
      {StagesUpToLoading(), {"box Not enough memory to hold the data file, extraction process aborted."}, Cleanup()});
  EXPECT_EQ(dialog_.Lines(), expected);
  ExpectCleanEnd();
  EXPECT_TRUE(FolderContents(Extracted()).empty());
}

TEST_F(ExtractionWorker, ZeroSizeEntryRollsBackTheEntriesBeforeIt) {
  Run(Payload("", {Entry("a.txt", "a"), Entry("b.txt", ""), Entry("c.txt", "c")}));

  const Lines expected = Join({StagesUpToLoading(),
                               {StatusLine("Extracting file information..."), BarLine(33), PercentLine("33%"),
                                "box Invalid data file size, extraction process aborted.", StatusLine(kRollback),
                                BarLine(33), BarLine(0)},
                               Cleanup()});
  EXPECT_EQ(dialog_.Lines(), expected);
  ExpectCleanEnd();
  EXPECT_TRUE(FolderContents(Extracted()).empty());
}

TEST_F(ExtractionWorker, WorkFolderTooLongForTheTemporaryNamesFailsWithoutWritingElsewhere) {
  // A temporary path of 216 characters: the work folder still fits 259, its file names do not.
  std::string longTemp = temp_;
  while (longTemp.size() < 216) {
    longTemp += std::string(std::min<size_t>(100, 216 - longTemp.size() - 1), 'd') + "\\";
    ASSERT_TRUE(CreateDirectoryA(longTemp.c_str(), nullptr)) << longTemp;
  }
  ASSERT_EQ(longTemp.size(), 216u);
  TempPathScope longTempPath(longTemp);

  Run(Payload("", {Entry("a.txt", "a")}));

  ExpectOneBox("Failed to create temporary data file, extraction process aborted.");
  EXPECT_FALSE(DirectoryExists(longTemp + kWorkName));
  EXPECT_TRUE(FolderContents(Extracted()).empty());
}

// A cancel at each kind of poll, signalled when the given line has shown for the given time. The
// payload names a launch program every time, so that a cancel which let the run go on would
// launch it. Before the unpacking nothing is written; during it the files are rolled back; during
// the completion they stay; the launch never comes.
TEST_F(ExtractionWorker, CancelAtEachKindOfPollEndsTheRunWhereItsRulesSay) {
  const std::vector<uint8_t> probe = ReadWholeFile(BesideTestProgram("launch_probe.exe"));
  ASSERT_FALSE(probe.empty());
  const struct {
    const char* name;
    std::string line;
    int occurrence;
    std::vector<PayloadEntry> entries;
    Lines shown;
    Lines stays;
  } rows[] = {
      {"before the quarter", StatusLine("Preparing data file..."), 1,
       {Entry("probe.exe", probe, 1)},
       Join({FirstStageLines(4), Cleanup()}),
       {}},
      {"during unpacking", PercentLine("33%"), 1,
       {Entry("probe.exe", probe, 1), Entry("b.txt", "b", 2), Entry("c.txt", "c", 3)},
       Join({StagesUpToLoading(),
             {StatusLine("Extracting file information..."), BarLine(33), PercentLine("33%"), StatusLine(kRollback),
              BarLine(0)},
             Cleanup()}),
       {}},
      // "50%" comes first with the payload on disk, then after the first of the two entries, and a
      // third time in the completion.
      {"during completion", PercentLine("50%"), 3,
       {Entry("probe.exe", probe, 1), Entry("b.txt", "b", 2)},
       Join({StagesUpToLoading(),
             {StatusLine("Extracting file information..."), BarLine(50), PercentLine("50%"), BarLine(100),
              PercentLine("100%"), BarLine(50), PercentLine("50%")},
             Cleanup()}),
       {"b.txt", "probe.exe"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CancelEventScope cancel;
    TestDialog dialog;
    dialog.OnEvent([&dialog, &cancel, &row, seen = 0](const UiEvent&) mutable {
      if (dialog.Lines().back() == row.line && ++seen == row.occurrence) cancel.Signal();
    });
    {
      PayloadModule module(folder_.path().string(), Payload("probe.exe", row.entries));
      ASSERT_TRUE(module.loaded());
      dialog.RunThreadProc(ExtractionThreadProc);
    }
    EXPECT_EQ(dialog.Lines(), row.shown);
    EXPECT_TRUE(dialog.boxes().empty());
    EXPECT_FALSE(DirectoryExists(WorkDirectory()));
    EXPECT_TRUE(DirectoryExists(Extracted()));
    EXPECT_EQ(FolderContents(Extracted()), row.stays);
    // The worker has ended: a probe it had opened would be running now, or would have reported.
    EXPECT_FALSE(ProgramIsRunning("probe.exe"));
    EXPECT_FALSE(FileExists(Extracted("launch_probe.txt")));
  }
}

}  // namespace
