// Everything a setup program started, watched until the last of it has ended: the program runs in a
// job of its own, which every process it starts joins, and theirs in turn, so a test waits for
// the event that proves the launch done (the job's last process ending), not for a time.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

class LaunchWatch {
 public:
  LaunchWatch() {
    // The desktop's process is started by the first program that needs it, and would join the job
    // and never end if the setup program were that one.
    GetDesktopWindow();
    job_ = CreateJobObjectA(nullptr, nullptr);
    port_ = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    EXPECT_NE(job_, nullptr) << "error " << GetLastError();
    EXPECT_NE(port_, nullptr) << "error " << GetLastError();
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT link = {};
    link.CompletionKey = job_;
    link.CompletionPort = port_;
    EXPECT_TRUE(SetInformationJobObject(job_, JobObjectAssociateCompletionPortInformation, &link, sizeof(link)))
        << "error " << GetLastError();
  }
  ~LaunchWatch() {
    // Whatever still runs after a failed wait goes with the test.
    TerminateJobObject(job_, 1);
    CloseHandle(port_);
    CloseHandle(job_);
  }
  LaunchWatch(const LaunchWatch&) = delete;
  LaunchWatch& operator=(const LaunchWatch&) = delete;

  // Puts the process whose first thread `threadId` has not run yet into the job.
  void Adopt(DWORD threadId) {
    HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, ProcessOfThread(threadId));
    ASSERT_NE(process, nullptr) << "error " << GetLastError();
    EXPECT_TRUE(AssignProcessToJobObject(job_, process)) << "error " << GetLastError();
    CloseHandle(process);
  }

  // True once no process of the job runs any more; false when some still ran after `limitMs`.
  bool WaitForAllToEnd(DWORD limitMs) {
    const DWORD start = GetTickCount();
    for (DWORD waited = 0; waited < limitMs; waited = GetTickCount() - start) {
      DWORD message = 0;
      ULONG_PTR key = 0;
      LPOVERLAPPED detail = nullptr;
      if (!GetQueuedCompletionStatus(port_, &message, &key, &detail, limitMs - waited)) return false;
      if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) return true;
    }
    return false;
  }

 private:
  // The thread's process, found in the system's list of threads (the builds target Windows 2000,
  // which has no GetProcessIdOfThread); 0 when the thread is gone.
  static DWORD ProcessOfThread(DWORD threadId) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 entry;
    entry.dwSize = sizeof(entry);
    DWORD process = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more && process == 0; more = Thread32Next(snapshot, &entry)) {
      if (entry.th32ThreadID == threadId) process = entry.th32OwnerProcessID;
    }
    CloseHandle(snapshot);
    return process;
  }

  HANDLE job_ = nullptr;
  HANDLE port_ = nullptr;
};
