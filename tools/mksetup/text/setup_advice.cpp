#include "text/setup_advice.h"

#include <cstdio>

#include "format/setup_identity.h"

namespace {

// What a stock Windows does when the shell opens a file of the type.
enum class OpenAction { kShowsAsText, kNone };

struct LaunchType {
  const char* extension;  // lower case, without the dot; empty for a name without one
  OpenAction action;
  const char* instead;    // what to launch instead; NAME stands for the launch file's own name
};

constexpr char kRunItInstead[] = "launch an .exe, .msi, .bat or .cmd instead";

// Types that look like something to run but are not run by "open": scripts that open in Notepad,
// and types that no program of a stock Windows takes. Documents (.txt, .html, .pdf) open in their
// viewer as their user expects and are not listed.
const LaunchType kLaunchTypes[] = {
    {"ps1", OpenAction::kShowsAsText,
     "launch a .cmd that runs it (powershell -ExecutionPolicy Bypass -File NAME) instead"},
    {"psm1", OpenAction::kShowsAsText, kRunItInstead},
    {"psd1", OpenAction::kShowsAsText, kRunItInstead},
    {"inf", OpenAction::kShowsAsText,
     "launch a .cmd that installs it (rundll32 setupapi.dll,InstallHinfSection DefaultInstall 132 NAME) instead"},
    {"", OpenAction::kNone, kRunItInstead},
    {"sh", OpenAction::kNone, kRunItInstead},
    {"bash", OpenAction::kNone, kRunItInstead},
    {"py", OpenAction::kNone, kRunItInstead},
    {"pyw", OpenAction::kNone, kRunItInstead},
    {"pl", OpenAction::kNone, kRunItInstead},
    {"rb", OpenAction::kNone, kRunItInstead},
    {"php", OpenAction::kNone, kRunItInstead},
    {"lua", OpenAction::kNone, kRunItInstead},
    {"tcl", OpenAction::kNone, kRunItInstead},
    {"jar", OpenAction::kNone, kRunItInstead},
    {"deb", OpenAction::kNone, kRunItInstead},
    {"rpm", OpenAction::kNone, kRunItInstead},
    {"dmg", OpenAction::kNone, kRunItInstead},
    {"pkg", OpenAction::kNone, kRunItInstead},
    {"appimage", OpenAction::kNone, kRunItInstead},
};

// The last name in `path`. A UTF-8 name has no byte of '.', '/' or '\' inside a letter, so the
// bytes can be searched as they are.
std::string LastName(const std::string& path) {
  const size_t nameStart = path.find_last_of("/\\");
  return nameStart == std::string::npos ? path : path.substr(nameStart + 1);
}

// The extension of the last name in `path`, lower case; empty when that name has none.
std::string ExtensionOf(const std::string& path) {
  const std::string name = LastName(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

std::string Tenths(uint64_t milliseconds) {
  char text[32];
  std::snprintf(text, sizeof(text), "%llu.%llu s", static_cast<unsigned long long>(milliseconds / 1000),
                static_cast<unsigned long long>(milliseconds % 1000 / 100));
  return text;
}

// Where the pauses come from, in the words of both sums.
std::string PauseSource() {
  return "(" + Tenths(uint64_t{kCancelPollsBesideEntries} * kCancelPollMilliseconds) + ", plus " +
         Tenths(kCancelPollMilliseconds) + " after each file)";
}

std::string Files(uint64_t count) { return std::to_string(count) + (count == 1 ? " file" : " files"); }

}  // namespace

uint64_t PauseMilliseconds(uint64_t fileCount) {
  return (kCancelPollsBesideEntries + fileCount) * uint64_t{kCancelPollMilliseconds};
}

std::string FormatDuration(uint64_t milliseconds) {
  if (milliseconds < 60000) return Tenths(milliseconds);
  const uint64_t seconds = milliseconds / 1000;
  std::string text = std::to_string(seconds / 60) + " min";
  if (seconds % 60 != 0) text += " " + std::to_string(seconds % 60) + " s";
  return text;
}

std::string PauseEstimate(uint64_t fileCount) {
  return "the setup program pauses " + FormatDuration(PauseMilliseconds(fileCount)) + " in all for " +
         Files(fileCount) + " " + PauseSource();
}

std::string PauseWarning(uint64_t fileCount) {
  const uint64_t pauses = PauseMilliseconds(fileCount);
  if (pauses <= kPauseWarningMilliseconds) return "";
  return Files(fileCount) + ": the setup program will spend " + FormatDuration(pauses) +
         " in its pauses alone " + PauseSource() +
         ", besides the unpacking itself; fewer, larger files unpack sooner, for instance an archive that "
         "the launch program unpacks";
}

std::string LaunchWarning(const std::string& launch) {
  if (launch.empty()) return "";
  const std::string extension = ExtensionOf(launch);
  for (const LaunchType& type : kLaunchTypes) {
    if (extension != type.extension) continue;
    const std::string kind = extension.empty() ? "files without an extension" : "." + extension + " files";
    const std::string outcome = type.action == OpenAction::kShowsAsText
                                    ? "a stock Windows opens " + kind + " in Notepad instead of running them"
                                    : "a stock Windows has no program for " + kind +
                                          ", so the setup program opens nothing (or Windows asks which program to use)";
    std::string instead = type.instead;
    const size_t name = instead.find("NAME");
    if (name != std::string::npos) instead.replace(name, 4, LastName(launch));
    return launch + ": " + outcome + ", and the setup program does not report it; " + instead;
  }
  return "";
}
