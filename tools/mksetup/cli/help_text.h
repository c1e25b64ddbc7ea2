// What `mksetup --help`, `mksetup COMMAND --help` and `mksetup --version` print: one text per
// command.
#pragma once

#include <string>

std::string GeneralHelp();
std::string PackHelp();
std::string PayloadHelp();
std::string ListHelp();
std::string VerifyHelp();
std::string ExtractHelp();
// The packer's release and its compressor's, since the bytes of a payload depend on both.
std::string VersionText();
