/*
 * Converts between seconds and DOS stamps through the C library's broken-down local time, so both
 * directions depend on the process's time zone. The text form bypasses that step and prints the
 * stamp's fields directly.
 */
#include "cli/local_time.h"

#include <cstdio>

namespace cli {

using namespace zuk::format;

LocalDosStamp local_dos_stamp(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return {dos_time_stamp(DOS_TIME_FIRST), DosTimeFit::before_1980};
    // `tm` counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    const DosDateTime fields{tm.tm_year + 1900,
                             static_cast<unsigned>(tm.tm_mon + 1),
                             static_cast<unsigned>(tm.tm_mday),
                             static_cast<unsigned>(tm.tm_hour),
                             static_cast<unsigned>(tm.tm_min),
                             static_cast<unsigned>(tm.tm_sec)};
    const ClampedDosTime stamp = dos_time_clamped(fields);
    return {stamp.stamp, stamp.fit};
}

std::time_t dos_stamp_moment(std::uint32_t stamp) {
    const DosDateTime t = dos_time_fields(stamp);
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    // The cast comes before the subtraction because the field is unsigned: month 0 gives -1, which
    // mktime takes as December of the year before.
    tm.tm_mon = static_cast<int>(t.month) - 1;
    tm.tm_mday = static_cast<int>(t.day);
    tm.tm_hour = static_cast<int>(t.hour);
    tm.tm_min = static_cast<int>(t.minute);
    tm.tm_sec = static_cast<int>(t.second);
    // A negative value makes mktime work out whether daylight saving time applied.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

std::string dos_stamp_text(std::uint32_t stamp) {
    const DosDateTime t = dos_time_fields(stamp);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

}  // namespace cli
