// The MS-DOS date and time stamp of the headers, in both directions, without
// any time zone: a stamp is a local time as its fields say.
//
//   bits 31-25  year - 1980 (0..127)     bits 15-11  hour
//        24-21  month (1..12)                 10-5   minute
//        20-16  day (1..31)                    4-0   second / 2
//
// Stamps compare as unsigned 32-bit numbers.  Turning a host's clock into
// these fields (local time) is the caller's business.
#pragma once

#include <cstdint>
#include <ctime>

namespace zuk::format {

struct DosDateTime {
    int year = 1980;  // 1980..2107 in a stamp
    unsigned month = 1;
    unsigned day = 1;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;  // an odd second is stored as the even one below
};

constexpr DosDateTime DOS_TIME_FIRST{1980, 1, 1, 0, 0, 0};
constexpr DosDateTime DOS_TIME_LAST{2107, 12, 31, 23, 59, 58};

// The fields of a stamp, as stored: a damaged stamp may give a month of 0
// or 13, a day of 0, an hour of 31; the caller decides what those mean.
constexpr DosDateTime dos_time_fields(std::uint32_t stamp) {
    return {static_cast<int>(stamp >> 25) + 1980, (stamp >> 21) & 0x0F, (stamp >> 16) & 0x1F,
            (stamp >> 11) & 0x1F, (stamp >> 5) & 0x3F, (stamp & 0x1F) * 2};
}

// The stamp of the fields; each is cut to its width, so give fields inside
// their ranges (see dos_time_clamped for years outside 1980..2107).
constexpr std::uint32_t dos_time_stamp(const DosDateTime& t) {
    return (static_cast<std::uint32_t>(t.year - 1980) & 0x7F) << 25 | (t.month & 0x0F) << 21 | (t.day & 0x1F) << 16 |
           (t.hour & 0x1F) << 11 | (t.minute & 0x3F) << 5 | ((t.second / 2) & 0x1F);
}

// How a moment fitted the stamp's range.
enum class DosTimeFit { exact, before_1980, after_2107 };

struct ClampedDosTime {
    std::uint32_t stamp;
    DosTimeFit fit;
};

// The stamp of a moment whose year may lie outside the range: it is then
// held at the range's nearest end.
constexpr ClampedDosTime dos_time_clamped(const DosDateTime& t) {
    if (t.year < 1980) return {dos_time_stamp(DOS_TIME_FIRST), DosTimeFit::before_1980};
    if (t.year > 2107) return {dos_time_stamp(DOS_TIME_LAST), DosTimeFit::after_2107};
    return {dos_time_stamp(t), DosTimeFit::exact};
}

// The fields of a broken-down time (std::tm, as localtime_r gives it; the
// zone is the caller's).
constexpr DosDateTime dos_time_fields(const std::tm& tm) {
    return {tm.tm_year + 1900,
            static_cast<unsigned>(tm.tm_mon + 1),
            static_cast<unsigned>(tm.tm_mday),
            static_cast<unsigned>(tm.tm_hour),
            static_cast<unsigned>(tm.tm_min),
            static_cast<unsigned>(tm.tm_sec)};
}

// The fields as a broken-down time for mktime, which carries fields out of
// range (a month of 0 or 13, 31 February) into the neighbouring unit and
// lets the zone's rule decide summer time (tm_isdst -1).
constexpr std::tm broken_down_time(const DosDateTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = static_cast<int>(t.month) - 1;
    tm.tm_mday = static_cast<int>(t.day);
    tm.tm_hour = static_cast<int>(t.hour);
    tm.tm_min = static_cast<int>(t.minute);
    tm.tm_sec = static_cast<int>(t.second);
    tm.tm_isdst = -1;
    return tm;
}

}  // namespace zuk::format
