// MS-DOS date-time stamps against the host's clock.  A stamp holds a local
// time without a zone; the pure field conversions are in format/dos_time.h,
// and this is where the time zone comes in.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "format/dos_time.h"

namespace cli {

struct LocalDosStamp {
    std::uint32_t value = 0;
    zuk::format::DosTimeFit fit = zuk::format::DosTimeFit::exact;
};

// The stamp of a moment (seconds since 1970) in local time: two-second
// steps (an odd second is rounded down), years 1980 to 2107.  Moments
// outside that range are held at its nearest end, and `fit` says so.
LocalDosStamp local_dos_stamp(std::int64_t seconds);

// The moment a stamp names in local time.  Its fields are taken as they
// are: mktime brings a day 0 or a month 13 of a damaged stamp to the
// nearest real date.
std::time_t dos_stamp_moment(std::uint32_t stamp);

// The stamp's text, "YYYY-MM-DD HH:MM:SS", its fields as stored.
std::string dos_stamp_text(std::uint32_t stamp);

}  // namespace cli
