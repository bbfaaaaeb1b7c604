/*
 * Turns a count of seconds into local calendar fields and these into a clamped MS-DOS stamp, and
 * formats a stamp as text in a buffer the caller owns.
 */
#include "pack/dos_time.h"

#include <cstdio>

namespace pack {

DosStamp dos_stamp(std::int64_t seconds) {
    using namespace zuk::format;
    const std::time_t t = static_cast<std::time_t>(seconds);
    struct tm tm {};
    if (localtime_r(&t, &tm) == nullptr) return {dos_time_stamp(DOS_TIME_FIRST), DosTimeFit::before_1980};
    // struct tm counts years from 1900 and months from 0: 124 and 0 become January 2024.
    const DosDateTime fields{tm.tm_year + 1900,
                             static_cast<unsigned>(tm.tm_mon + 1),
                             static_cast<unsigned>(tm.tm_mday),
                             static_cast<unsigned>(tm.tm_hour),
                             static_cast<unsigned>(tm.tm_min),
                             static_cast<unsigned>(tm.tm_sec)};
    const ClampedDosTime stamp = dos_time_clamped(fields);
    return {stamp.stamp, stamp.fit};
}

const char* stamp_text(std::uint32_t stamp, char (&buffer)[20]) {
    const zuk::format::DosDateTime t = zuk::format::dos_time_fields(stamp);
    // The text takes 19 characters, which with the NUL fills the buffer exactly.
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buffer;
}

}  // namespace pack
