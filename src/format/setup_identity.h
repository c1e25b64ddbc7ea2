// What makes a program a setup program of ours, shared by the stub and the packer: where it keeps
// its payload, the folders it works in below the temporary directory, the pace of its cancel polls,
// and its exit code.
#pragma once

#include <cstdint>

// The payload resource: a named type, an integer name, US English.
constexpr char kPayloadResourceType[] = "SETUP";
constexpr uint16_t kPayloadResourceId = 2000;
constexpr uint16_t kPayloadLanguage = 1033;

// The folders below the temporary directory, each followed by a backslash there: the extraction
// folder receives the files and stays; the work folder holds one run's temporary files.
constexpr char kExtractionFolderName[] = "{93BE7657-D655-425A-8E7A-F7D9392A5939}";
constexpr char kWorkFolderName[] = "{5A659A68-DCC7-42FC-8677-554E990BC882}";

// A cancel poll that finds no cancel holds the worker this long. The worker polls this many times
// around its stages (extraction_worker.cpp) and once after each file, so a run that nobody cancels
// waits that many polls plus one per file, which the packer tells its user beforehand.
constexpr uint32_t kCancelPollMilliseconds = 100;
constexpr uint32_t kCancelPollsBesideEntries = 8;

// Every run that got as far as the progress dialog ends with this code, whatever its outcome.
constexpr int kSetupExitCode = 18;
