// Modification times as MS-DOS date-time stamps.
#pragma once

#include <cstdint>
#include <ctime>

#include "format/dos_time.h"

namespace pack {

using StampFit = zuk::format::DosTimeFit;

struct DosStamp {
    std::uint32_t value = 0;
    StampFit fit = StampFit::exact;
};

// The stamp of a moment in local time, as MS-DOS keeps it: two-second steps
// (an odd second is rounded down), years 1980 to 2107.  Moments outside that
// range are held at its nearest end, and `fit` says so.
DosStamp dos_stamp(std::int64_t seconds);

// The stamp's text, "YYYY-MM-DD HH:MM:SS".
const char* stamp_text(std::uint32_t stamp, char (&buffer)[20]);

}  // namespace pack
