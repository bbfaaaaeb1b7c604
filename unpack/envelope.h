// The reader's side of DEVADE's security envelope: the check before any
// entry is listed, tested or extracted, the demand for a signature by a key
// the user trusts (--verify-key), and the export of what a signature signs,
// for `minisign -V` (--export-signed).
#pragma once

#include <string>

#include "cli/security_check.h"
#include "unpack/command_line.h"
#include "unpack/input_file.h"
#include "unpack/zuk_header.h"

namespace unpack {

// The seal of the archive open as `in` (read with positioned reads on the
// same open file, so a name swapped meanwhile changes nothing) whose main
// header is `main`.  `checkable` is false when the input is not a file (a
// pipe); the check is then left undone.
struct ArchiveSeal {
    cli::SealCheck check;
    bool checkable = true;
    std::string problem;  // why it couldn't be checked
};
ArchiveSeal check_archive_seal(const InputFile& in, const ZukHeader& main);

// What --verify-key, a refused seal or --export-signed make of it: empty
// when the run may go on, else the reason to refuse the archive (exit 1).
std::string seal_refusal(const Options& options, const ArchiveSeal& seal);

// Writes FILE (the signed bytes) and FILE.minisig; empty on success, else
// the reason.
std::string export_signed(const InputFile& in, const ArchiveSeal& seal, const std::string& file);

// The digest as 64 hex digits.
std::string digest_text(const cli::SealCheck& c);

}  // namespace unpack
