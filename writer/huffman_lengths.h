// Length-limited Huffman code lengths and canonical code values, shared by the
// block writer for its three codes.
#pragma once

#include <cstdint>

namespace zuk::detail {

// Optimal code lengths of at most `max_length` bits for the symbols whose
// weight is not 0 (package-merge).  Unused symbols get length 0.  One used
// symbol gets length 1; the caller sends such a code in its one-symbol form,
// because a single length-1 code is not a complete code.
void limited_code_lengths(const std::uint64_t* weights, unsigned n, unsigned max_length, std::uint8_t* lengths);

// Canonical code values: all codes of length 1 first, then length 2, and so
// on; within one length in increasing symbol order.  A code of length L is
// written as the L-bit value, most significant bit first.
void canonical_codes(const std::uint8_t* lengths, unsigned n, std::uint16_t* codes);

}  // namespace zuk::detail
