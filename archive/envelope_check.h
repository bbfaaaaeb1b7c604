// The check of DEVADE's security envelope (docs/security-envelope.md), run
// once after the main header is read and before any entry is touched.
#pragma once

// For an archive whose main header announces an envelope at
// `envelope_position` that is DEVADE's: reads it, hashes every byte of the
// program's own file outside it and, when it is signed, checks the signature
// with the public key it carries.  Any mismatch ends the run through
// `fatal_error`; a signed archive that passes has its key id printed.  An
// archive without the flag, or with another writer's envelope, is passed
// over without a word.  The position of `archive_file` is left as it was.
void check_security_envelope();
