// The l and v contents tables, and the time stamp, ratio and attribute texts
// they share with the rest of the module.
#include "commands/listing.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "archive/format.h"
#include "archive/header.h"
#include "platform/console.h"
#include "state/options.h"
#include "state/run_state.h"

std::int64_t total_original = 0;
std::int64_t total_compressed = 0;

namespace {

// The sums wrap like the 32-bit registers they model instead of overflowing.
std::int32_t add_wrapping(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

bool fits_32_bits(std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// The rounded quotient a / b in thousandths, before it is cut to 16 bits.
// Every step is the 32-bit two's complement arithmetic the ratio is defined
// by, written so that no step overflows in C++.
std::int64_t ratio_thousandths(std::int32_t a, std::int32_t b) {
    // Scale a by 1000; once a is too large to be multiplied by 10, divide b
    // by 10 instead.
    for (int i = 0; i < 3; ++i) {
        if (a > 214748364) {
            b /= 10;
        } else {
            a = static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * 10u);
        }
    }
    // Half the divisor is added to round; when the sum would not fit, both
    // sides lose their lowest bit.
    std::int32_t h = b >> 1;
    if (static_cast<std::int64_t>(a) + h > INT32_MAX) {
        a >>= 1;
        b >>= 1;
        h = b >> 1;
    }
    if (b == 0) return 0;
    const std::int32_t sum = add_wrapping(a, h);
    return static_cast<std::int64_t>(sum) / b;
}

// The same quotient for counts of any size: the 32-bit arithmetic above for
// every pair it holds, so that ratios and percentages stay exactly as they
// were; for larger counts (a large entry, the totals of big archives) the
// rounded quotient itself, worked out in 128 bits.
std::int64_t ratio_thousandths(std::int64_t a, std::int64_t b) {
    if (fits_32_bits(a) && fits_32_bits(b))
        return ratio_thousandths(static_cast<std::int32_t>(a), static_cast<std::int32_t>(b));
    if (b == 0) return 0;
    const __int128 scaled = static_cast<__int128>(a) * 1000;
    const __int128 half = b / 2;
    const __int128 q = (scaled + (b > 0 ? half : -half)) / b;
    return q > INT64_MAX ? INT64_MAX : q < INT64_MIN ? INT64_MIN : static_cast<std::int64_t>(q);
}

// The ratio column.  A quotient that the 16-bit ratio cannot hold (the
// compressed data 65.536 times the original or more, or a negative size) is
// shown in full rather than as its 16-bit remainder, which would be a wrong
// number that looks right.
void format_ratio(char* text, std::size_t size, std::int64_t numerator, std::int64_t denominator) {
    const std::int64_t full = ratio_thousandths(numerator, denominator);
    if (full >= 0 && full <= 0xFFFF) {
        const unsigned ratio = compute_ratio(numerator, denominator);
        std::snprintf(text, size, "%u.%03u", ratio / 1000, ratio % 1000);
        return;
    }
    const std::int64_t magnitude = full < 0 ? -full : full;
    std::snprintf(text, size, "%s%lld.%03lld", full < 0 ? "-" : "",
                  static_cast<long long>(magnitude / 1000), static_cast<long long>(magnitude % 1000));
}

char type_letter(unsigned file_type) {
    if (file_type == TYPE_BINARY) return 'B';
    if (file_type == TYPE_TEXT) return 'T';
    return 'D';  // directories, and every type without a letter of its own
}

void print_headings() {
    if (Options.verbose) {
        con_printf("Pathname/Comment\n");
        con_printf("Rev Host OS  ");
    } else {
        con_printf("Filename     ");
    }
    con_printf("  Original Compressed Ratio DateTime modified CRC-32   Attr TPMG\n");
    con_printf("------------ ---------- ---------- ----- ----------------- -------- ---- ----\n");
}

}  // namespace

void list_entry() {
    const HeaderRecord& h = CurrentHeader;
    if (file_count == 0) print_headings();

    const char garbled_mark = h.garbled ? 'G' : ' ';
    const char path_mark = static_cast<std::int16_t>(h.file_spec_position) > 0 ? '+' : ' ';
    const char type = type_letter(h.file_type);

    char ratio[32];
    format_ratio(ratio, sizeof ratio, h.compressed_size, h.original_size);

    // 64-bit sums: three entries of 1.9 GB make more than 2^31 bytes.
    total_original += h.original_size;
    total_compressed += h.compressed_size;

    char stamp[20];
    format_timestamp(stamp, h.timestamp);
    char attributes[5] = "";
    if (h.host_os == HOST_MSDOS) format_attributes(attributes, h.file_mode);

    if (Options.verbose) {
        con_printf("%-12s\n", h.name);
        if (h.comment[0] != '\0') {
            if (Options.show_ansi) {
                con_write(h.comment, std::strlen(h.comment));
            } else {
                show_comment(h.comment);
            }
        }
        // A host without a name in the table is shown by its number.
        const char* host_name = host_os_name(h.host_os);
        char unnamed_host[16];
        if (host_name == nullptr) {
            std::snprintf(unnamed_host, sizeof unnamed_host, "OS #%u", static_cast<unsigned>(h.host_os));
            host_name = unnamed_host;
        }
        con_printf("%2d  %-8s ", static_cast<int>(h.archiver_version), host_name);
    } else {
        const char* name_part = h.name_part != nullptr ? h.name_part : h.name;
        // A long name gets a line of its own; the numbers keep their columns.
        if (std::strlen(name_part) <= 12) {
            con_printf("%-12s ", name_part);
        } else {
            con_printf("%-12s\n             ", name_part);
        }
    }

    // The year shows as its last two digits: the stamp text from its third
    // character on.
    con_printf("%10ld %10ld %s %s %08lX %4s %c%c%u%c\n", static_cast<long>(h.original_size),
               static_cast<long>(h.compressed_size), ratio, stamp + 2,
               static_cast<unsigned long>(h.file_crc), attributes, type, path_mark,
               static_cast<unsigned>(h.method), garbled_mark);
}

void list_totals() {
    char ratio[32];
    format_ratio(ratio, sizeof ratio, total_compressed, total_original);
    con_printf("------------ ---------- ---------- -----\n");
    con_printf(" %5d files %10ld %10ld %s\n", static_cast<int>(file_count),
               static_cast<long>(total_original), static_cast<long>(total_compressed), ratio);
}

void format_timestamp(char* text, std::uint32_t stamp) {
    // The fields are shown as stored, without range checks.
    const DosDateTime t = dos_time_fields(stamp);
    std::snprintf(text, 20, "%04d-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::uint16_t compute_ratio(std::int64_t numerator, std::int64_t denominator) {
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(ratio_thousandths(numerator, denominator)));
}

void format_attributes(char* text, unsigned attributes) {
    std::memcpy(text, "---W", 5);
    if (attributes & 0x20) text[0] = 'A';  // archive
    if (attributes & 0x04) text[1] = 'S';  // system
    if (attributes & 0x02) text[2] = 'H';  // hidden
    if (attributes & 0x01) text[3] = 'R';  // read-only
}
