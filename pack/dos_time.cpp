#include "pack/dos_time.h"

#include <cstdio>

namespace pack {

namespace {

constexpr std::uint32_t FIRST_STAMP = (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
constexpr std::uint32_t LAST_STAMP =                            // 2107-12-31 23:59:58
    (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;

}  // namespace

DosStamp dos_stamp(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    struct tm tm {};
    if (localtime_r(&t, &tm) == nullptr) return {FIRST_STAMP, StampFit::before_1980};
    const int year = tm.tm_year + 1900;
    if (year < 1980) return {FIRST_STAMP, StampFit::before_1980};
    if (year > 2107) return {LAST_STAMP, StampFit::after_2107};
    const std::uint32_t value = static_cast<std::uint32_t>(year - 1980) << 25 |
                                static_cast<std::uint32_t>(tm.tm_mon + 1) << 21 |
                                static_cast<std::uint32_t>(tm.tm_mday) << 16 |
                                static_cast<std::uint32_t>(tm.tm_hour) << 11 |
                                static_cast<std::uint32_t>(tm.tm_min) << 5 |
                                static_cast<std::uint32_t>(tm.tm_sec / 2);
    return {value, StampFit::exact};
}

const char* stamp_text(std::uint32_t stamp, char (&buffer)[20]) {
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u", (stamp >> 25) + 1980,
                  (stamp >> 21) & 0x0F, (stamp >> 16) & 0x1F, (stamp >> 11) & 0x1F, (stamp >> 5) & 0x3F,
                  (stamp & 0x1F) * 2);
    return buffer;
}

}  // namespace pack
