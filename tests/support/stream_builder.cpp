/*
 * Writes compressed streams bit by bit from chosen code lengths, and expands literals and matches
 * into the bytes they stand for. A code must be put in use, by block() or a use_ method, before
 * symbols are written with it; a symbol without a code throws. Writing a header's lengths and
 * switching to them are separate steps, so a handmade header can disagree with the code in use.
 */
#include "tests/support/stream_builder.h"

#include <stdexcept>

namespace test_support {

std::vector<std::uint32_t> canonical_codes(const Lengths& lengths) {
    unsigned count[18] = {};
    for (auto l : lengths)
        if (l) ++count[l];
    std::uint32_t next[18] = {};
    std::uint32_t code = 0;
    for (unsigned l = 1; l <= 16; ++l) {
        // Lengths 2, 1, 2 give the first code 0 for length 1 and (0 + 1) << 1 = 2 for length 2, so
        // the symbols get codes 2, 0 and 3.
        code = (code + count[l - 1]) << 1;
        next[l] = code;
    }
    std::vector<std::uint32_t> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
}

Lengths flat_litlen_lengths() {
    Lengths l(510, 9);
    // Two 8-bit codes fill 4/512 of the code space and the other 508 fill the rest exactly.
    l[0] = l[1] = 8;
    return l;
}

Lengths flat_distance_lengths() {
    Lengths l(17, 4);
    l[15] = l[16] = 5;
    return l;
}

Lengths flat_precode_lengths() {
    Lengths l(19, 4);
    for (unsigned s = 13; s < 19; ++s) l[s] = 5;
    return l;
}

// Length 9 is written as 7 in three bits, then two 1 bits and a closing 0; length 7 still needs
// the closing 0.
void StreamBuilder::put_small_length(zuk::BitWriter& w, unsigned length) {
    if (length < 7) {
        w.put(length, 3);
        return;
    }
    w.put(7, 3);
    for (unsigned i = 7; i < length; ++i) w.put(1, 1);
    w.put(0, 1);
}

void StreamBuilder::small_lengths(unsigned nbit, const Lengths& lengths, int special, unsigned zero_run) {
    bits_.put(static_cast<std::uint32_t>(lengths.size()), nbit);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        put_small_length(bits_, lengths[i]);
        // special counts the lengths already written: 3 puts the field after the third one, and 0
        // never matches.
        if (special >= 0 && i + 1 == static_cast<std::size_t>(special)) bits_.put(zero_run, 2);
    }
}

void StreamBuilder::precode_symbol(unsigned v) {
    if (v >= precode_.size() || precode_[v] == 0) throw std::logic_error("pre-code symbol without a code");
    bits_.put(precode_codes_[v], precode_[v]);
}

void StreamBuilder::block(std::uint16_t count_field, const Lengths& litlen, const Lengths& distance) {
    bits_.put(count_field, 16);
    small_lengths(5, flat_precode_lengths(), 3, 0);
    use_precode(flat_precode_lengths());
    bits_.put(static_cast<std::uint32_t>(litlen.size()), 9);
    // A used length is shifted up by 2, so 9 is sent as symbol 11; symbols 1 and 2 are never sent
    // here.
    for (auto l : litlen) precode_symbol(l == 0 ? 0 : l + 2u);
    use_litlen(litlen);
    small_lengths(5, distance);
    use_distance(distance);
}

void StreamBuilder::symbol(unsigned s) {
    if (s >= litlen_.size() || litlen_[s] == 0) throw std::logic_error("literal/length symbol without a code");
    bits_.put(litlen_codes_[s], litlen_[s]);
}

void StreamBuilder::distance_class(unsigned p) {
    if (p >= distance_.size() || distance_[p] == 0) throw std::logic_error("distance class without a code");
    bits_.put(distance_codes_[p], distance_[p]);
}

void StreamBuilder::match(unsigned length, unsigned distance) {
    // Length 3 maps to symbol 256, just above the byte values, and length 256 to 509, the last of
    // the flat code.
    symbol(length + 253);
    if (distance == 0) {
        distance_class(0);
        return;
    }
    unsigned p = 0;
    while ((distance >> p) != 0) ++p;  // 2^(p-1) <= distance < 2^p
    distance_class(p);
    // Distance 1000 has p = 10 and sends 1000 - 512 = 488 in 9 bits. Distance 0 returned earlier
    // because it has no top bit to drop.
    bits_.put(distance - (1u << (p - 1)), p - 1);
}

zuk::Bytes expand(const std::vector<Piece>& pieces) {
    zuk::Bytes out;
    for (const auto& piece : pieces) {
        if (piece.length == 0) {
            out.push_back(static_cast<std::uint8_t>(piece.value));
            continue;
        }
        // Copying one byte at a time lets a match read bytes it has just produced: after a and b,
        // length 3 with distance 1 appends a, b, a. The distance must be less than the bytes
        // already in out.
        for (unsigned i = 0; i < piece.length; ++i) out.push_back(out[out.size() - piece.value - 1]);
    }
    return out;
}

}  // namespace test_support
