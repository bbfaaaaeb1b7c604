// The contents of an archive as a table for people or as JSON for scripts,
// one entry at a time in archive order (nothing is held back).
//
// Table columns: size, packed size, ratio (packed over size, as every tool
// of this format shows it), date and time, CRC-32, method (0 stored, other
// numbers compressed), type (file, text, dir, link, hard link; "*" after it
// marks a garbled entry) and the name; -v adds the host and, under the
// entry, its comment.
#pragma once

#include <cstdint>
#include <string>

#include "unpack/setup_facts.h"
#include "unpack/envelope.h"
#include "unpack/unix_facts.h"
#include "unpack/zuk_header.h"

namespace unpack {

struct ListTotals {
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t packed = 0;
};

class Listing {
public:
    Listing(bool json, bool verbose) : json_(json), verbose_(verbose) {}

    // The archive's own facts, before the first entry: its setup command,
    // and with a seal, the verdict, digest and key id (JSON and the verbose
    // table).
    void begin(const std::string& archive, const ZukHeader& main, const char* container,
               const SetupFacts& setup = {}, const ArchiveSeal* seal = nullptr);
    void entry(const ZukHeader& h, const UnixFacts& unix_facts, const std::string& slash_name);
    void end();

private:
    bool json_;
    bool verbose_;
    ListTotals totals_;
};

// Helpers the table and JSON share, also for the tests.
std::string ratio_text(std::uint64_t packed, std::uint64_t size);  // "0.444"
std::string entry_type_text(const ZukHeader& h, const UnixFacts& u);  // "file", "text", "dir", "link", "hard link"
std::string host_text(unsigned host_os);                           // "MS-DOS" ... or "OS #7"
// "YYYY-MM-DD HH:MM:SS": the exact time in local time when the extension
// gives one, else the MS-DOS stamp's fields as stored.
std::string entry_time_text(const ZukHeader& h, const UnixFacts& u);

}  // namespace unpack
