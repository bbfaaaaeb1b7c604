// The l and v contents tables and the formatting helpers they share.
#pragma once

#include <cstdint>

extern std::int32_t total_original;
extern std::int32_t total_compressed;

void list_entry();
void list_totals();
void format_timestamp(char* text, std::uint32_t stamp);  // 19 characters + NUL
std::uint16_t compute_ratio(std::int32_t numerator, std::int32_t denominator);
void format_attributes(char* text, unsigned attributes); // 4 characters + NUL
