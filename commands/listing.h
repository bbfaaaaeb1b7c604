// The l and v contents tables and the formatting helpers they share.
#pragma once

#include <cstdint>

// 64-bit: the sizes of all listed entries, whatever their number and size.
extern std::int64_t total_original;
extern std::int64_t total_compressed;

void list_entry();
void list_totals();
void format_timestamp(char* text, std::uint32_t stamp);  // 19 characters + NUL
// Thousandths, rounded; the 32-bit arithmetic of the format's readers for
// counts that fit 32 bits, the exact rounded quotient beyond.
std::uint16_t compute_ratio(std::int64_t numerator, std::int64_t denominator);
void format_attributes(char* text, unsigned attributes); // 4 characters + NUL
