/*
 * Reads, writes and shapes text so that tests can compare whole outputs exactly.
 */
#include "tests/support/output_text.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace test_support {

// Binary mode keeps line ends as they are. A file that can't be opened reads as "", the same as an
// empty one.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The buffer keeps at most 63 characters; longer results are cut.
std::string printed(const char* format, long value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string files_line(long n) { return printed(" %5d file(s)\n", n); }
std::string errors_line(long n) { return printed("\nFound %5d error(s)!\n", n); }
std::string size_field(std::size_t n) { return printed("%10ld bytes, ", static_cast<long>(n)); }
// "A.TXT" gains seven spaces; a name of 12 or more characters is returned whole.
std::string pad12(const std::string& s) { return s.size() < 12 ? s + std::string(12 - s.size(), ' ') : s; }

// getline drops each line end and the loop adds it back, so a last line without one gains it.
std::string without_stub_warnings(const std::string& err) {
    std::istringstream in(err);
    std::string kept, line;
    while (std::getline(in, line))
        if (line.find("warning: the stub ") == std::string::npos &&
            line.find("warning: the module to hand out ") == std::string::npos)
            kept += line + "\n";
    return kept;
}

}  // namespace test_support
