// Block layout, in stream order:
//   16 bits   symbol count (65536 written as 0)
//   pre-code lengths       5-bit count n, then n small lengths, with a 2-bit
//                          zero run after the third; n = 0: a 5-bit symbol
//                          that every lookup returns without reading bits
//   literal/length lengths 9-bit count n, then n lengths as pre-code symbols
//                          (0: one zero, 1: 3..18 zeros in 4 bits, 2: 20..531
//                          zeros in 9 bits, 3..18: length 1..16); n = 0: a
//                          9-bit one-symbol code
//   distance lengths       like the pre-code lengths, without the zero run
//   symbols
// A small length 0..6 is 3 bits; 7 and more are 111, one 1 bit per step
// above 7 and a closing 0.
#include "writer/block_writer.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "writer/huffman_lengths.h"

namespace zuk::detail {

void Frequencies::add(const Symbol& s) {
    ++litlen[s.litlen];
    ++symbols;
    if (s.litlen >= 256) {
        const unsigned p = distance_class(s.distance);
        ++distance[p];
        if (p > 1) extra_bits += p - 1;
    }
}

void Frequencies::add(const Frequencies& f) {
    for (unsigned i = 0; i < LITLEN_COUNT; ++i) litlen[i] += f.litlen[i];
    for (unsigned i = 0; i < DISTANCE_COUNT; ++i) distance[i] += f.distance[i];
    extra_bits += f.extra_bits;
    symbols += f.symbols;
}

namespace {

// One code: lengths and values, or the one-symbol form (`single` >= 0),
// whose lookups read no bits.
template <unsigned N>
struct Code {
    std::array<std::uint8_t, N> length{};
    std::array<std::uint16_t, N> value{};
    int single = -1;
};

// The skewed style keeps the order of the symbols' frequencies but makes each
// weigh far more than the next, so that the code is as deep as the length
// limit allows: a test path for the decoder's tree walk.
template <unsigned N>
void skew(std::array<std::uint64_t, N>& w) {
    std::array<unsigned, N> order;
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return w[a] > w[b]; });
    for (unsigned rank = 0; rank < N; ++rank) {
        const unsigned s = order[rank];
        if (w[s] != 0) w[s] = std::uint64_t{1} << (rank < 48 ? 48 - rank : 0);
    }
}

template <unsigned N>
Code<N> make_code(const std::uint32_t* freq, unsigned max_length, bool skewed) {
    Code<N> c;
    std::array<std::uint64_t, N> w{};
    unsigned used = 0;
    int last = -1;
    for (unsigned s = 0; s < N; ++s) {
        w[s] = freq[s];
        if (freq[s] != 0) {
            ++used;
            last = static_cast<int>(s);
        }
    }
    if (used <= 1) {
        // No symbol at all (a block without matches has no distances): any
        // one-symbol code will do, and it costs no bits.
        c.single = used == 0 ? 0 : last;
        return c;
    }
    if (skewed) skew<N>(w);
    limited_code_lengths(w.data(), N, max_length, c.length.data());
    canonical_codes(c.length.data(), N, c.value.data());
    return c;
}

unsigned small_length_bits(unsigned v) { return v < 7 ? 3 : v - 3; }

void put_small_length(BitWriter& out, unsigned v) {
    if (v < 7) {
        out.put(v, 3);
    } else {
        // v - 4 ones and a zero: 111, then v - 7 further ones, then 0.
        out.put(((1u << (v - 4)) - 1) << 1, v - 3);
    }
}

// Small code lengths, the same way as read by the decoder: the count of
// lengths sent (up to the last non-zero one), the lengths, and for the
// pre-code the 2-bit count of zero lengths that follow the third.
template <unsigned N>
unsigned small_code_header(BitWriter* out, const Code<N>& c, int special) {
    if (c.single >= 0) {
        if (out) {
            out->put(0, 5);
            out->put(static_cast<unsigned>(c.single), 5);
        }
        return 10;
    }
    unsigned n = N;
    while (n > 0 && c.length[n - 1] == 0) --n;
    unsigned bits = 5;
    if (out) out->put(n, 5);
    unsigned i = 0;
    while (i < n) {
        bits += small_length_bits(c.length[i]);
        if (out) put_small_length(*out, c.length[i]);
        ++i;
        if (static_cast<int>(i) == special) {
            unsigned z = 0;
            while (z < 3 && i + z < n && c.length[i + z] == 0) ++z;
            bits += 2;
            if (out) out->put(z, 2);
            i += z;
        }
    }
    return bits;
}

// The literal/length lengths as pre-code items.
struct PrecodeItem {
    std::uint8_t symbol;
    std::uint16_t extra;  // zero-run length minus its base
};

unsigned litlen_count_sent(const Code<LITLEN_COUNT>& c) {
    unsigned n = LITLEN_COUNT;
    while (n > 0 && c.length[n - 1] == 0) --n;
    return n;
}

std::vector<PrecodeItem> precode_items(const Code<LITLEN_COUNT>& c) {
    std::vector<PrecodeItem> items;
    const unsigned n = litlen_count_sent(c);
    unsigned i = 0;
    while (i < n) {
        if (c.length[i] != 0) {
            items.push_back({static_cast<std::uint8_t>(c.length[i] + 2), 0});
            ++i;
            continue;
        }
        unsigned run = 0;
        while (i + run < n && c.length[i + run] == 0) ++run;
        i += run;
        while (run > 0) {
            if (run >= 20) {
                const unsigned take = std::min(run, 531u);
                items.push_back({2, static_cast<std::uint16_t>(take - 20)});
                run -= take;
            } else if (run >= 3) {
                const unsigned take = std::min(run, 18u);
                items.push_back({1, static_cast<std::uint16_t>(take - 3)});
                run -= take;
            } else {
                items.push_back({0, 0});
                --run;
            }
        }
    }
    return items;
}

unsigned precode_extra_bits(unsigned symbol) { return symbol == 1 ? 4 : symbol == 2 ? 9 : 0; }

struct BlockCodes {
    Code<LITLEN_COUNT> litlen;
    Code<DISTANCE_COUNT> distance;
    Code<PRECODE_COUNT> precode;
    std::vector<PrecodeItem> items;
};

BlockCodes make_codes(const Frequencies& f, const CodeStyle& style) {
    BlockCodes b;
    b.litlen = make_code<LITLEN_COUNT>(f.litlen, 16, style.skewed);
    b.distance = make_code<DISTANCE_COUNT>(f.distance, 16, style.skewed);
    if (b.litlen.single >= 0) {
        // The pre-code is still read before a one-symbol literal/length
        // code; send the smallest one.
        b.precode.single = 0;
        return b;
    }
    b.items = precode_items(b.litlen);
    std::array<std::uint32_t, PRECODE_COUNT> pf{};
    for (const PrecodeItem& it : b.items) ++pf[it.symbol];
    // Pre-code lengths above 7 cost one header bit more per step, so the
    // normal style keeps them short.
    b.precode = make_code<PRECODE_COUNT>(pf.data(), style.skewed ? 16 : 7, style.skewed);
    return b;
}

std::uint64_t header_bits(BitWriter* out, const BlockCodes& b, std::uint32_t symbols) {
    std::uint64_t bits = 16;
    if (out) out->put(symbols & 0xFFFF, 16);
    bits += small_code_header(out, b.precode, 3);
    if (b.litlen.single >= 0) {
        bits += 18;
        if (out) {
            out->put(0, 9);
            out->put(static_cast<unsigned>(b.litlen.single), 9);
        }
    } else {
        bits += 9;
        if (out) out->put(litlen_count_sent(b.litlen), 9);
        for (const PrecodeItem& it : b.items) {
            const unsigned extra = precode_extra_bits(it.symbol);
            bits += b.precode.length[it.symbol] + extra;
            if (out) {
                out->put(b.precode.value[it.symbol], b.precode.length[it.symbol]);
                out->put(it.extra, extra);
            }
        }
    }
    bits += small_code_header(out, b.distance, -1);
    return bits;
}

}  // namespace

std::uint64_t block_cost(const Frequencies& f, const CodeStyle& style) {
    const BlockCodes b = make_codes(f, style);
    std::uint64_t bits = header_bits(nullptr, b, f.symbols) + f.extra_bits;
    for (unsigned s = 0; s < LITLEN_COUNT; ++s) bits += std::uint64_t{f.litlen[s]} * b.litlen.length[s];
    for (unsigned p = 0; p < DISTANCE_COUNT; ++p) bits += std::uint64_t{f.distance[p]} * b.distance.length[p];
    return bits;
}

void write_block(BitWriter& out, const Symbol* symbols, std::size_t count, const CodeStyle& style) {
    Frequencies f;
    for (std::size_t i = 0; i < count; ++i) f.add(symbols[i]);
    write_block(out, symbols, count, f, style);
}

void write_block(BitWriter& out, const Symbol* symbols, std::size_t count, const Frequencies& f,
                 const CodeStyle& style) {
    const BlockCodes b = make_codes(f, style);
    header_bits(&out, b, f.symbols);
    // Each literal/length code as value << 5 | length, so that one load
    // gives both; and for each distance class p its code followed by the
    // room for its p - 1 extra bits, and the bits of the two.  The extra
    // bits are the distance less its top bit, 2^(p - 1): taken off here.
    std::array<std::uint32_t, LITLEN_COUNT> litlen;
    for (unsigned k = 0; k < LITLEN_COUNT; ++k) litlen[k] = std::uint32_t{b.litlen.value[k]} << 5 | b.litlen.length[k];
    // Entry DISTANCE_COUNT stands for a literal's distance: no bits.
    std::array<std::uint32_t, DISTANCE_COUNT + 1> distance_code{};
    std::array<std::uint8_t, DISTANCE_COUNT + 1> distance_bits{};
    for (unsigned p = 0; p < DISTANCE_COUNT; ++p) {
        const unsigned extra = p > 1 ? p - 1 : 0;
        distance_code[p] = (std::uint32_t{b.distance.value[p]} << extra) - (1u << p >> 1);
        distance_bits[p] = static_cast<std::uint8_t>(b.distance.length[p] + extra);
    }
    // A match: two codes of at most 16 bits and at most 15 extra bits.
    constexpr std::size_t MOST_BITS_PER_SYMBOL = 47;
    BitWriter::Run run = out.start_run(count * MOST_BITS_PER_SYMBOL);
    for (std::size_t i = 0; i < count; ++i) {
        const Symbol& s = symbols[i];
        const std::uint32_t code = litlen[s.litlen];
        // Literal or match, the same steps, with no branch on which came:
        // a match goes out as one field of its two codes and the
        // distance's extra bits, a literal (distance 0) with the empty
        // distance entry.
        const unsigned p = distance_class(s.distance) + (s.litlen < 256) * DISTANCE_COUNT;
        const unsigned bits = distance_bits[p];
        const std::uint32_t distance = distance_code[p] + s.distance;
        run.put(std::uint64_t{code >> 5} << bits | distance, (code & 31) + bits);
    }
    out.end_run(run);
}

}  // namespace zuk::detail
