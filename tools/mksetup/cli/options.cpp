/*
 * Turns a command's argument list into an Options record and enforces the rules each command
 * shares. ParseOptions walks the arguments once and matches each against the option groups the
 * caller passed in `accepted`. Anything outside those groups that starts with '-' is rejected, and
 * everything else is collected as an operand. Number, code page, version and exclude-pattern
 * values are checked while parsing, and their library errors are rethrown as UsageError.
 * OneOperand and CodePageOf then read the finished record for the commands.
 */
#include "cli/options.h"

#include <cstdlib>

#include "pack/exclude_patterns.h"

namespace {

// A number of at most 4 digits, so that no value wraps on its way to the limits below.
unsigned long ParseSmallNumber(const std::string& text) {
  // Returns 0 for an empty, non-numeric or over-long text, so "abc", "" and "0" all fail the same
  // range check in the callers; "0064" parses to 64.
  if (text.empty() || text.size() > 4) return 0;
  for (char digit : text) {
    if (digit < '0' || digit > '9') return 0;
  }
  return std::strtoul(text.c_str(), nullptr, 10);
}

unsigned ParseThreads(const std::string& text) {
  const unsigned long value = ParseSmallNumber(text);
  // With kMaxDeflateThreads of 64, "64" passes and "65" is rejected.
  if (value == 0 || value > kMaxDeflateThreads) {
    throw UsageError("--threads needs a number from 1 to " + std::to_string(kMaxDeflateThreads) +
                     " (more threads than that have no chunks of their own to compress), not '" + text + "'");
  }
  return static_cast<unsigned>(value);
}

int ParseLevel(const std::string& text) {
  const unsigned long value = ParseSmallNumber(text);
  // With kMaxDeflateLevel of 12, "12" passes and "13" or "0" is rejected.
  if (value == 0 || value > kMaxDeflateLevel) {
    throw UsageError("--level needs a number from 1 (fastest) to " + std::to_string(kMaxDeflateLevel) +
                     " (smallest), not '" + text + "'");
  }
  return static_cast<int>(value);
}

CodePage ParseCodePage(const std::string& text) {
  try {
    return CodePage::Named(text);
  } catch (const std::invalid_argument& error) {
    throw UsageError(error.what());
  }
}

void AddVersion(BrandingRequest& branding, const std::string& keyValue) {
  try {
    AddVersionOption(branding, keyValue);
  } catch (const std::invalid_argument& error) {
    throw UsageError(error.what());
  }
}

void CheckExcludePatterns(const std::vector<std::string>& patterns) {
  try {
    // The object is built and discarded at once, only so that a bad pattern is reported as a usage
    // error before any work starts.
    ExcludePatterns{patterns};
  } catch (const PatternError& error) {
    throw UsageError(error.what());
  }
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& arguments, unsigned accepted) {
  Options options;
  // An option whose group is not in `accepted` matches no branch and is reported as unknown.
  const auto takes = [accepted](OptionGroup group) { return (accepted & group) != 0; };
  // Starts at 1 so that the first argument is never taken as an operand or option.
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Consumes the following argument by advancing i, so a value such as "-x" is taken as the
    // value and not parsed as an option.
    const auto value = [&](const std::string& name) -> std::string {
      if (i + 1 >= arguments.size()) throw UsageError(name + " needs a value");
      return arguments[++i];
    };
    // Accepted by every command; parsing still continues, so a later bad argument fails even with
    // --help.
    if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (takes(kOutputOption) && (argument == "-o" || argument == "--output")) {
      options.output = value(argument);
    } else if (takes(kLaunchOption) && argument == "--launch") {
      options.launch = value(argument);
    } else if (takes(kStubOptions) && argument == "--stub") {
      options.stub = value(argument);
    } else if (takes(kStubOptions) && argument == "--icon") {
      options.branding.iconPath = value(argument);
      if (options.branding.iconPath.empty()) throw UsageError("--icon needs the path of an .ico file");
    } else if (takes(kStubOptions) && argument == "--version") {
      AddVersion(options.branding, value(argument));
    } else if (takes(kThreadsOption) && argument == "--threads") {
      options.threads = ParseThreads(value(argument));
    } else if (takes(kJsonOption) && argument == "--json") {
      options.json = true;
    } else if (takes(kFolderOption) && (argument == "-C" || argument == "--directory")) {
      options.folder = value(argument);
    } else if (takes(kCodePageOption) && argument == "--codepage") {
      options.codePage = ParseCodePage(value(argument));
    } else if (takes(kScanOptions) && argument == "--dereference") {
      options.scan.dereference = true;
    } else if (takes(kScanOptions) && argument == "--skip-empty") {
      options.scan.skipEmpty = true;
    } else if (takes(kScanOptions) && argument == "--exclude") {
      // Repeated --exclude options add up, while repeated scalar options keep the last value.
      options.scan.excludes.push_back(value(argument));
    } else if (takes(kScanOptions) && argument == "--level") {
      options.level = ParseLevel(value(argument));
    } else if (argument.size() > 1 && argument[0] == '-') {
      throw UsageError("unknown option '" + argument + "'");
    } else {
      options.operands.push_back(argument);
    }
  }
  // Runs after --help is seen, so an invalid pattern fails even when only help was asked for.
  CheckExcludePatterns(options.scan.excludes);
  return options;
}

const std::string& OneOperand(const Options& options, const char* what) {
  if (options.operands.empty()) throw UsageError(std::string("missing ") + what);
  // Names the second operand, the first one not wanted.
  if (options.operands.size() > 1) throw UsageError("unexpected argument '" + options.operands[1] + "'");
  return options.operands[0];
}

// The pointer points inside `options` and is valid only while that record lives.
const CodePage* CodePageOf(const Options& options) { return options.codePage ? &*options.codePage : nullptr; }
