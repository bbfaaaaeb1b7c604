// Small text helpers the end-to-end tests share: files read and written
// whole, the module's summary lines as it prints them, and the packer's
// messages without its warnings about the stub.
#pragma once

#include <cstddef>
#include <string>

namespace test_support {

std::string read_text(const std::string& path);
void write_text(const std::string& path, const std::string& text);

// `format` with one long value, as the module's printf would give it.
std::string printed(const char* format, long value);

std::string files_line(long n);         // " %5d file(s)\n"
std::string errors_line(long n);        // "\nFound %5d error(s)!\n"
std::string size_field(std::size_t n);  // "%10ld bytes, "
// A name padded to 12 characters, as messages begin with it.
std::string pad12(const std::string& s);

// The packer's standard error without its warnings about the stub.  The
// sanitizer build's module needs shared libraries and carries debug
// information, and the packer says so on every run; a test that compares all
// the packer said leaves those lines out.
std::string without_stub_warnings(const std::string& err);

}  // namespace test_support
