/*
 * Prints the archive's contents as a table or as one JSON object, chosen by json_. The calls must
 * come in order: begin() writes the heading or opens the object and its array, entry() adds one
 * row or element and sums the totals, and end() closes what begin() opened and prints those sums.
 * The text helpers for ratio, type, host and time serve both forms, so their results must suit a
 * table column as well as a JSON value.
 */
#include "unpack/listing.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "cli/local_time.h"
#include "unpack/messages.h"
#include "unpack/stored_names.h"

namespace unpack {

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Results are cut at 511 characters. Only numbers and short fixed texts go through here; names,
// links and comments, which can be of any length, are appended to the line as strings.
std::string format(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

std::string json_time(const ZukHeader& h, const UnixFacts& u) {
    std::string t = entry_time_text(h, u);
    // Index 10 is the space in "YYYY-MM-DD HH:MM:SS", so both sources of the time text must keep
    // that layout.
    t[10] = 'T';
    return "\"" + t + "\"";
}

}  // namespace

// Rounds to the nearest thousandth in integers: 2 packed bytes of 3 give (2000 + 1) / 3 = 667,
// shown as "0.667". An empty entry gets a fixed text because there is nothing to divide by. There
// is always a digit before the point, which lets the JSON use the result as a bare number.
std::string ratio_text(std::uint64_t packed, std::uint64_t size) {
    if (size == 0) return "0.000";
    const std::uint64_t thousandths = (packed * 1000 + size / 2) / size;
    return format("%" PRIu64 ".%03" PRIu64, thousandths / 1000, thousandths % 1000);
}

std::string entry_type_text(const ZukHeader& h, const UnixFacts& u) {
    // The Unix facts come first, since the header's type alone would not show a link. A plain file
    // leaves the switch, so that the header can still tell text from binary.
    if (u.present) {
        switch (u.kind) {
        case EntryKind::symlink: return "link";
        case EntryKind::hard_link: return "hard link";
        case EntryKind::directory: return "dir";
        case EntryKind::file: break;
        }
    }
    if (h.file_type == TYPE_DIRECTORY) return "dir";
    if (h.file_type == TYPE_TEXT) return "text";
    if (h.file_type == TYPE_BINARY) return "file";
    // An unknown type keeps its number. Every result is free of quotes and backslashes, and
    // entry() relies on that when it puts the type into JSON unescaped.
    return format("type %u", h.file_type);
}

std::string host_text(unsigned host_os) {
    const char* name = host_os_name(host_os);
    return name ? name : format("OS #%u", host_os);
}

// Unix time is shown in the local zone. The header's DOS stamp stands in when there are no Unix
// facts or when the seconds can't be turned into a calendar date.
std::string entry_time_text(const ZukHeader& h, const UnixFacts& u) {
    if (!u.present) return cli::dos_stamp_text(h.timestamp);
    const std::time_t t = static_cast<std::time_t>(u.mtime_seconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return cli::dos_stamp_text(h.timestamp);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// "verdict": "signed" (digest and signature good), "digest" (digest good,
// not signed); a refused seal ends the run before the listing.
static std::string envelope_json(const ArchiveSeal& seal) {
    const cli::SealCheck& c = seal.check;
    std::string text = "\n \"envelope\": {\"verdict\": \"";
    text += c.verdict == cli::SealVerdict::signature_ok ? "signed" : "digest";
    text += "\", \"sha256\": \"" + digest_text(c) + "\"";
    if (c.envelope.is_signed()) text += ", \"key_id\": \"" + cli::key_id_text(c.envelope.key_id) + "\"";
    // The closing comma is right because "entries" always follows in the same object.
    return text + "},";
}

void Listing::begin(const std::string& archive, const ZukHeader& main, const char* container,
                    const SetupFacts& setup, const ArchiveSeal* seal) {
    // A seal may be absent or not ours; either way the listing leaves out the envelope.
    const bool sealed = seal != nullptr && seal->check.ours();
    if (json_) {
        std::string setup_text;
        if (setup.present) {
            setup_text = ", \"setup\": {\"command\": [";
            for (std::size_t i = 0; i < setup.arguments.size(); ++i)
                setup_text += (i ? ", " : "") + json_string(setup.arguments[i]);
            setup_text += std::string("], \"runs_in\": \"") + (setup.run_in_target ? "target directory" : "work directory") +
                          "\", \"licence\": " + (setup.licence.empty() ? "null" : json_string(setup.licence, true)) + "}";
        }
        write_out("{\"archive\": " + json_string(archive) + ", \"container\": \"" + container +
                  "\", \"date\": \"" + cli::dos_stamp_text(main.timestamp).replace(10, 1, "T") +
                  "\", \"comment\": " + json_string(main.comment, true) + setup_text + ",");
        if (sealed) write_out(envelope_json(*seal));
        // The array and the outer object stay open here until end() closes them.
        write_out("\n \"entries\": [");
        return;
    }
    if (verbose_) {
        write_out("Archive: " + printable(archive) + " (" + container + "), made " + cli::dos_stamp_text(main.timestamp) + "\n");
        if (sealed) {
            write_out("Envelope: " + cli::seal_text(seal->check) + "\n");
            write_out("SHA-256: " + digest_text(seal->check) + "\n");
        }
        if (!main.comment.empty()) {
            std::string c = printable(main.comment, true);
            // A final newline is added only if missing, so the next heading starts on its own line
            // without a blank one before it.
            if (c.back() != '\n') c += '\n';
            write_out(c);
        }
        if (setup.present) {
            write_out("Setup command: " + printable(setup_command_text(setup)) +
                      (setup.run_in_target ? " (runs in the target directory)\n" : " (runs in a private work directory)\n"));
            if (!setup.licence.empty()) {
                std::string l = printable(setup.licence, true);
                if (l.back() != '\n') l += '\n';
                write_out("Licence:\n" + l);
            }
        }
    }
    // The column widths here must match the row format in entry(): 10, 10, 5, 19 for date and
    // time, 8, 6 and 9, then 8 for the host when verbose.
    write_out(std::string("      Size     Packed Ratio Date       Time     CRC-32   Method Type      ") +
              (verbose_ ? "Host     " : "") + "Name\n");
    write_out(std::string("---------- ---------- ----- ---------- -------- -------- ------ --------- ") +
              (verbose_ ? "-------- " : "") + "----\n");
}

void Listing::entry(const ZukHeader& h, const UnixFacts& u, const std::string& name) {
    const std::uint64_t size = h.original_size, packed = h.compressed_size;
    // Counted before anything is printed, because the JSON branch reads the count to see whether
    // this is the first element.
    ++totals_.entries;
    totals_.size += size;
    totals_.packed += packed;
    std::string type = entry_type_text(h, u);
    if (json_) {
        // The comma goes before each element but the first, so none is left dangling after the
        // last.
        std::string line = totals_.entries > 1 ? ",\n  {" : "\n  {";
        line += "\"name\": " + json_string(name) + ", \"type\": \"" + type + "\"";
        line += format(", \"size\": %" PRIu64 ", \"packed_size\": %" PRIu64, size, packed);
        line += ", \"ratio\": " + ratio_text(packed, size) + ", \"time\": " + json_time(h, u);
        line += format(", \"crc32\": \"%08x\", \"method\": %u, \"garbled\": %s", h.file_crc, h.method,
                       h.garbled() ? "true" : "false");
        line += ", \"host\": " + json_string(host_text(h.host_os));
        // file_mode is shown as DOS attributes only for this host; Unix permissions come from the
        // Unix facts, in octal, so 420 prints as "0644".
        if (h.host_os == HOST_MSDOS) line += format(", \"dos_attributes\": %u", h.file_mode);
        if (u.present) {
            line += format(", \"mode\": \"%04o\"", u.mode);
            if (u.kind == EntryKind::symlink || u.kind == EntryKind::hard_link)
                line += ", \"link\": " + json_string(u.link);
        }
        line += ", \"comment\": " + json_string(h.comment, true) + "}";
        write_out(line);
        return;
    }
    // The star marks a garbled entry in the table; JSON has a field of its own for it.
    if (h.garbled()) type += '*';
    std::string line = format("%10" PRIu64 " %10" PRIu64 " %5s %s %08x %6u %-9s ", size, packed,
                              ratio_text(packed, size).c_str(), entry_time_text(h, u).c_str(), h.file_crc, h.method,
                              type.c_str());
    if (verbose_) line += format("%-8s ", host_text(h.host_os).c_str());
    line += printable(name);
    if (u.present && (u.kind == EntryKind::symlink || u.kind == EntryKind::hard_link))
        line += (u.kind == EntryKind::symlink ? " -> " : " link to ") + printable(u.link);
    line += '\n';
    if (verbose_ && !h.comment.empty()) {
        std::string c = printable(h.comment, true);
        // Without this a comment ending in a newline would give an extra, blank line.
        if (c.back() == '\n') c.pop_back();
        // Indents the comment's further lines. The step of 5 passes the newline and four spaces
        // just put in; otherwise the search would find the same newline forever. In "a\nb" the
        // newline is at 1 and the search resumes at 6, on the "b".
        for (std::size_t p = 0; (p = c.find('\n', p)) != std::string::npos; p += 5) c.replace(p, 1, "\n    ");
        line += "    " + c + "\n";
    }
    write_out(line);
}

void Listing::end() {
    if (json_) {
        // The total ratio comes from the sums, not from averaging the entries: 50 of 100 and 900
        // of 900 give 950 of 1000, "0.950". With no entries the array is empty and the ratio is
        // "0.000".
        write_out(format("\n ],\n \"totals\": {\"entries\": %" PRIu64 ", \"size\": %" PRIu64
                         ", \"packed_size\": %" PRIu64 ", \"ratio\": %s}}\n",
                         totals_.entries, totals_.size, totals_.packed,
                         ratio_text(totals_.packed, totals_.size).c_str()));
        return;
    }
    write_out("---------- ---------- -----\n");
    write_out(format("%10" PRIu64 " %10" PRIu64 " %5s %" PRIu64 " %s\n", totals_.size, totals_.packed,
                     ratio_text(totals_.packed, totals_.size).c_str(), totals_.entries,
                     totals_.entries == 1 ? "entry" : "entries"));
}

}  // namespace unpack
