// The security envelope the packing tool ends its output with: the main
// header is given flag 0x40 and the envelope's position, then every byte
// written so far, module included, is hashed and the envelope appended
// (docs/security-envelope.md).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cli/minisign_keys.h"
#include "pack/archive_output.h"
#include "pack/output_file.h"

namespace pack {

// The signing key of --sign, decrypted before any work begins (its password
// from `password_file`, or asked on the terminal when the key has one).
std::unique_ptr<cli::SecretKey> load_signing_key(const std::string& key_file, const std::string& password_file);

// Seals the archive whose main header starts at `main_at` in `out`, which
// ends with the end marker: rewrites the main header of `info` as secured
// and appends the envelope, signed when `key` is given.  Throws Failure.
void seal_archive(TempOutput& out, std::uint64_t main_at, ArchiveInfo info, const cli::SecretKey* key);

}  // namespace pack
