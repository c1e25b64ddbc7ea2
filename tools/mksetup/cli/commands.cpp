/*
 * Routes the mksetup command line. Help and version requests are answered directly, and an unknown
 * first word is reported with the usage code. A known command runs inside handlers that turn its
 * exceptions into one message on err and an exit code.
 */
#include "cli/commands.h"

#include <new>

#include "cli/each_command.h"
#include "cli/help_text.h"
#include "cli/options.h"
#include "tool_error.h"

namespace {

int RunCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  const std::string& command = arguments[0];
  if (command == "pack") return RunPackCommand(arguments, out, err, true);
  if (command == "payload") return RunPackCommand(arguments, out, err, false);
  if (command == "list") return RunListCommand(arguments, out);
  if (command == "verify") return RunVerifyCommand(arguments, out);
  // Extract is the fallback only because RunMksetup lets through just the names IsCommand accepts,
  // so the two lists must change together.
  return RunExtractCommand(arguments, out);
}

bool IsCommand(const std::string& name) {
  return name == "pack" || name == "payload" || name == "list" || name == "verify" || name == "extract";
}

}  // namespace

int RunMksetup(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  if (arguments.empty()) {
    err << GeneralHelp();
    return kExitUsage;
  }
  if (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "help") {
    out << GeneralHelp();
    return 0;
  }
  if (arguments[0] == "--version" || arguments[0] == "-V") {
    out << VersionText();
    return 0;
  }
  if (!IsCommand(arguments[0])) {
    err << "mksetup: unknown command '" << arguments[0] << "' (see 'mksetup --help')\n";
    return kExitUsage;
  }
  // Handlers are tried in order, and std::bad_alloc derives from std::exception, so it must stay
  // ahead of that handler. Only UsageError returns kExitUsage; every other caught exception falls
  // through to kExitFailure.
  try {
    return RunCommand(arguments, out, err);
  } catch (const UsageError& error) {
    err << "mksetup " << arguments[0] << ": " << error.what() << " (see 'mksetup " << arguments[0] << " --help')\n";
    return kExitUsage;
  } catch (const ToolError& error) {
    err << "mksetup: " << error.what() << "\n";
  } catch (const std::bad_alloc&) {
    err << "mksetup: " << arguments[0] << ": not enough memory\n";
  } catch (const std::exception& error) {
    err << "mksetup: " << arguments[0] << ": " << error.what() << "\n";
  }
  return kExitFailure;
}
