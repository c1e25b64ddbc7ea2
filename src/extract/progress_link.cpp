#include "extract/progress_link.h"

#include <commctrl.h>

#include <atomic>

#include "format/setup_identity.h"

namespace {

// Written on the dialog's thread and read on the worker's, so every access is atomic: a plain or
// volatile variable orders nothing between the threads. None is wider than a pointer, so i686 loads
// them with plain moves and stores them with xchg, which locks by itself: the 32-bit program needs
// no library call for them and no import that Windows 2000 lacks.
std::atomic<HMODULE> g_payloadModule{nullptr};

// The worker fetches the event anew at every poll. Once the dialog has signalled and taken the
// event away, g_cancelSignalled keeps reporting the cancel.
std::atomic<HANDLE> g_cancelEvent{nullptr};
std::atomic<bool> g_cancelSignalled{false};

static_assert(std::atomic<HANDLE>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the link's values must need no lock, which the static runtime would take from a library");

// The worker never returns to a message loop, so every control is repainted at once.
void RepaintControl(HWND dialog, int id) { UpdateWindow(GetDlgItem(dialog, id)); }

}  // namespace

void AttachPayloadModule(HMODULE module) { g_payloadModule.store(module); }

HMODULE AttachedPayloadModule() { return g_payloadModule.load(); }

void AttachCancelEvent(HANDLE event) {
  g_cancelSignalled.store(false);
  g_cancelEvent.store(event);
}

void SignalCancel() {
  // The flag first: a worker that finds the event gone right after must already see the cancel.
  g_cancelSignalled.store(true);
  HANDLE event = g_cancelEvent.load();
  if (event != nullptr) SetEvent(event);  // judged by the flag, which is set either way
}

HANDLE DetachCancelEvent() { return g_cancelEvent.exchange(nullptr); }

HANDLE AttachedCancelEvent() { return g_cancelEvent.load(); }

bool CancelSignalled() { return g_cancelSignalled.load(); }

// Control updates are for the eye only: their results change nothing the run depends on.
void ShowProgress(HWND dialog, int percent, const char* text) {
  SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
  RepaintControl(dialog, IDC_PROGRESS);
  SetDlgItemTextA(dialog, IDC_PERCENT, text);
  RepaintControl(dialog, IDC_PERCENT);
}

void ShowStatus(HWND dialog, const char* text) {
  SetDlgItemTextA(dialog, IDC_STATUS, text);
  RepaintControl(dialog, IDC_STATUS);
}

bool PollCancel() {
  // Read anew at every poll: the dialog may have signalled and taken the event away since.
  HANDLE event = g_cancelEvent.load();
  if (event == nullptr) return g_cancelSignalled.load();
  return WaitForSingleObject(event, kCancelPollMilliseconds) == WAIT_OBJECT_0;
}

void ReportError(HWND dialog, const char* text) {
  MessageBoxA(dialog, text, "Setup", MB_OK | MB_ICONERROR);  // the choice is always OK
}
