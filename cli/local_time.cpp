#include "cli/local_time.h"

#include <cstdio>

namespace cli {

using namespace zuk::format;

LocalDosStamp local_dos_stamp(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return {dos_time_stamp(DOS_TIME_FIRST), DosTimeFit::before_1980};
    const ClampedDosTime stamp = dos_time_clamped(dos_time_fields(tm));
    return {stamp.stamp, stamp.fit};
}

std::time_t dos_stamp_moment(std::uint32_t stamp) {
    std::tm tm = broken_down_time(dos_time_fields(stamp));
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
