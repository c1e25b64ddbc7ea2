/*
 * Runs the verify command: it loads a setup program or payload, runs CheckPayload with the
 * optional code page, and then prints a summary of the file count, sizes and launch name.
 */
#include "cli/each_command.h"
#include "cli/help_text.h"
#include "cli/options.h"
#include "payload/payload_check.h"
#include "payload/payload_source.h"
#include "text/name_display.h"

int RunVerifyCommand(const std::vector<std::string>& arguments, std::ostream& out) {
  // Only --codepage, besides --help, is accepted here.
  const Options options = ParseOptions(arguments, kCodePageOption);
  if (options.help) {
    out << VerifyHelp();
    return 0;
  }
  const std::string& file = OneOperand(options, "the setup program or payload to verify (FILE)");
  const LoadedPayload payload = LoadPayload(file);
  CheckPayload(payload, file, CodePageOf(options));
  const size_t count = payload.contents.entries.size();
  const std::string& launch = payload.contents.launchName;
  // The OK line is printed only after CheckPayload returns; an empty launch name prints "(none)",
  // any other is quoted in its display form.
  out << file << ": OK, " << count << (count == 1 ? " file, " : " files, ") << payload.table.expandedSize
      << " bytes expanded from " << payload.stream.size << ", launch "
      << (launch.empty() ? "(none)" : "\"" + DisplayName(launch, CodePageOf(options)) + "\"") << "\n";
  return 0;
}
