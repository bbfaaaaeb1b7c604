// The password that garbles the entries.  It is never taken from the command
// line, where every user can read it in the process list.
#pragma once

#include <string>

namespace pack {

// Asks twice on the terminal with the echo off.  Throws Failure when there is
// no terminal, the answers differ or the password is empty.
std::string ask_password();

// The password of a signing key: asked once on the terminal, echo off.
std::string ask_key_password(const std::string& key_file);

// The first line of the file ("-": standard input), without its line end.
std::string password_from_file(const std::string& path);

}  // namespace pack
