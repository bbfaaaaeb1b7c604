/*
 * Turns the library's result enums into short fixed English texts. Each enum has a table indexed
 * by its numeric value, compile-time checks tie the table's length to the enum's last value, and
 * one shared lookup serves the public functions. The texts are string literals, so the returned
 * pointers stay valid for the whole run and are not to be freed.
 */
#include "zuk/format/result_text.h"

#include <cstddef>

namespace zuk::format {

namespace {

// One row per result, in the order of its enum's values.
constexpr const char* DECODE_RESULT_TEXTS[] = {
    "decoded",                                          // done
    "the compressed data describes no code",            // bad_data
    "the compressed data ends too soon",                // ran_out
    "the decoded bytes could not be written",           // sink_failed
    "interrupted",                                      // interrupted
};
constexpr const char* HEADER_FAULT_TEXTS[] = {
    "no fault",                                         // none
    "the header is cut short",                          // truncated
    "no header id",                                     // bad_id
    "the header is larger than any header may be",      // too_large
    "the header's CRC does not match",                  // crc_mismatch
    "the header's fixed part is too short",             // fixed_part_short
    "the stored name does not end inside the header",   // name_unterminated
    "the comment does not end inside the header",       // comment_unterminated
};
constexpr const char* PATH_FAULT_TEXTS[] = {
    "stays inside",                                     // none
    "an absolute path",                                 // absolute
    "a drive letter",                                   // drive
    "a \"..\" component",                               // parent
};
constexpr const char* ENVELOPE_FAULT_TEXTS[] = {
    "sound",                                            // none
    "the file ends inside the envelope",                // truncated
    "the envelope's signature bytes are damaged",       // bad_mark
    "the envelope is of a later version",               // version
    "the envelope's fields are damaged",                // bad_layout
    "the envelope's CRC-32 does not match",             // bad_crc
};
constexpr const char* LOCATE_STOP_TEXTS[] = {
    "found",                                            // found
    "no archive header where one may begin",            // not_archive
    "the executable's headers are cut short",           // image_short
    "the file ends before an archive header",           // scan_short
};

// N comes from the array's type, so the check costs nothing at run time: a last value of 4 needs
// exactly 5 rows. It proves the count and not the order, so two swapped rows still compile.
template <typename Enum, std::size_t N>
constexpr bool covers(const char* const (&)[N], Enum last) {
    return static_cast<std::size_t>(last) + 1 == N;
}
// A value added behind the last one must be named here too: with the old name and the old table
// the check still holds, and the new value gets the fallback text.
static_assert(covers(DECODE_RESULT_TEXTS, DecodeResult::interrupted));
static_assert(covers(HEADER_FAULT_TEXTS, HeaderFault::comment_unterminated));
static_assert(covers(PATH_FAULT_TEXTS, PathFault::parent));
static_assert(covers(ENVELOPE_FAULT_TEXTS, EnvelopeFault::bad_crc));
static_assert(covers(LOCATE_STOP_TEXTS, LocateStop::scan_short));

// A value past the last row, such as one cast from an unchecked number, gets the fallback instead
// of a read beyond the table. A negative value turns into a huge row number in the cast and fails
// the same comparison.
template <typename Enum, std::size_t N>
const char* text_of(const char* const (&table)[N], Enum value) {
    const auto row = static_cast<std::size_t>(value);
    return row < N ? table[row] : "unknown result";
}

}  // namespace

const char* decode_result_text(DecodeResult result) { return text_of(DECODE_RESULT_TEXTS, result); }
const char* header_fault_text(HeaderFault fault) { return text_of(HEADER_FAULT_TEXTS, fault); }
const char* path_fault_text(PathFault fault) { return text_of(PATH_FAULT_TEXTS, fault); }
const char* envelope_fault_text(EnvelopeFault fault) { return text_of(ENVELOPE_FAULT_TEXTS, fault); }
const char* locate_stop_text(LocateStop stop) { return text_of(LOCATE_STOP_TEXTS, stop); }

}  // namespace zuk::format
