// The cut is a shortest path over chunk boundaries: the cost of a block from
// chunk i to chunk j is estimated from the symbols' entropy (what Huffman
// codes come close to), their extra bits and the size of the code lengths
// the block header has to send.  Chunks are summed from j backwards, so each
// estimate only adds the symbols that the previous one lacked.
#include "writer/block_splitter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zuk::detail {

namespace {

constexpr unsigned ALL_SYMBOLS = LITLEN_COUNT + DISTANCE_COUNT;  // litlen, then distance classes
constexpr unsigned COPIES = 4;  // tables a chunk is counted in

// f * log2(f) for every count a block can hold.
const std::vector<float>& f_log_f() {
    static const std::vector<float> table = [] {
        std::vector<float> t(MAX_BLOCK_SYMBOLS + 1, 0.0f);
        for (unsigned f = 2; f <= MAX_BLOCK_SYMBOLS; ++f) t[f] = static_cast<float>(f * std::log2(double(f)));
        return t;
    }();
    return table;
}

}  // namespace

BlockSplitter::ChunkCounts BlockSplitter::count_chunk(const Symbol* s, std::size_t n,
                                                      std::vector<std::uint32_t>& scratch) {
    // Without a branch per symbol: a literal's distance field is 0, so it
    // counts as distance class 0, which is taken back once the literals are
    // known.  Consecutive symbols go to COPIES separate tables, so that a
    // count is rarely raised while its last raise is still being stored
    // (a run of literals would raise distance class 0 every time).
    std::uint32_t* const t = scratch.data();
    ChunkCounts c;
    std::size_t i = 0;
    for (; i + COPIES <= n; i += COPIES) {
        for (unsigned j = 0; j < COPIES; ++j) {
            std::uint32_t* const copy = t + j * ALL_SYMBOLS;
            ++copy[s[i + j].litlen];
            ++copy[LITLEN_COUNT + distance_class(s[i + j].distance)];
        }
    }
    for (; i < n; ++i) {
        ++t[s[i].litlen];
        ++t[LITLEN_COUNT + distance_class(s[i].distance)];
    }
    for (unsigned k = 0; k < ALL_SYMBOLS; ++k) {
        for (unsigned j = 1; j < COPIES; ++j) {
            t[k] += t[j * ALL_SYMBOLS + k];
            t[j * ALL_SYMBOLS + k] = 0;
        }
    }
    std::uint32_t* const distance = t + LITLEN_COUNT;
    for (unsigned k = 256; k < LITLEN_COUNT; ++k) c.matches += t[k];
    distance[0] -= static_cast<std::uint32_t>(n) - c.matches;
    // Class p has p - 1 extra bits, class 1 none.
    for (unsigned p = 2; p < DISTANCE_COUNT; ++p) c.extra_bits += distance[p] * (p - 1);
    c.litlen_symbols = static_cast<std::uint32_t>(n);
    for (unsigned k = 0; k < ALL_SYMBOLS; ++k) {
        if (t[k] != 0) {
            (k < LITLEN_COUNT ? c.litlen : c.distance)
                .push_back({static_cast<std::uint16_t>(k), static_cast<std::uint16_t>(t[k])});
            t[k] = 0;
        }
    }
    return c;
}

namespace {

// Header bits for a block using this many symbols of each code: the fixed
// fields, then about four bits for each length sent and the zero runs
// between them.
double header_estimate(unsigned used_litlen, unsigned used_distance) {
    return 100.0 + 4.0 * used_litlen + 3.5 * used_distance;
}

}  // namespace

BlockSplitter::BlockSplitter(BitWriter& bits, ByteSink& sink, unsigned fixed, const CodeStyle& style,
                             unsigned step)
    : bits_(bits), sink_(sink), fixed_(std::min(fixed, MAX_BLOCK_SYMBOLS)), style_(style),
      limit_(fixed_ != 0 ? fixed_ : HELD), chunk_(std::clamp(step, FINE_STEP, MAX_BLOCK_SYMBOLS)),
      max_chunks_(MAX_BLOCK_SYMBOLS / chunk_) {
    symbols_ = std::make_unique_for_overwrite<Symbol[]>(limit_);
}

void BlockSplitter::write(std::size_t from, std::size_t to) {
    write_block(bits_, symbols_.get() + from, to - from, style_);
    bits_.move_bytes_to(sink_);
}

void BlockSplitter::write(std::size_t from, std::size_t to, const Frequencies& f) {
    write_block(bits_, symbols_.get() + from, to - from, f, style_);
    bits_.move_bytes_to(sink_);
}

void BlockSplitter::flush(bool final) {
    const std::size_t n = held_;
    if (n == 0) return;
    if (fixed_ != 0 || n <= chunk_) {
        if (fixed_ == 0 || final || n == fixed_) {
            write(0, n);
            held_ = 0;
            counted_.clear();
            estimates_.clear();
        }
        return;
    }

    const std::vector<float>& flf = f_log_f();
    const std::size_t chunks = (n + chunk_ - 1) / chunk_;
    std::vector<std::uint32_t> scratch(COPIES * ALL_SYMBOLS, 0);
    std::vector<ChunkCounts>& counted = counted_;
    for (std::size_t c = counted.size(); c < chunks; ++c)
        counted.push_back(
            count_chunk(symbols_.get() + c * chunk_, std::min<std::size_t>(chunk_, n - c * chunk_), scratch));

    // The estimates of the runs ending in the chunks kept from the last
    // flush are known: a run's estimate depends on its own chunks alone.
    const std::size_t known = estimates_.size() / max_chunks_;
    estimates_.resize(chunks * max_chunks_);
    std::vector<double> best(chunks + 1, std::numeric_limits<double>::infinity());
    std::vector<std::size_t> from(chunks + 1, 0);
    best[0] = 0;
    std::vector<std::uint32_t> sum(ALL_SYMBOLS, 0);
    for (std::size_t j = 1; j <= chunks; ++j) {
        double* const estimate = estimates_.data() + (j - 1) * max_chunks_;  // [r]: chunks j - 1 - r .. j - 1
        const std::size_t first = j > max_chunks_ ? j - max_chunks_ : 0;
        if (j > known) {
            std::fill(sum.begin(), sum.end(), 0);
            double f_log_f_litlen = 0, f_log_f_distance = 0, extra = 0;
            std::uint32_t litlen_total = 0, distance_total = 0;
            unsigned used_litlen = 0, used_distance = 0;
            for (std::size_t i = j; i-- > first;) {
                const ChunkCounts& c = counted[i];
                for (const auto& [k, f] : c.litlen) {
                    const std::uint32_t before = sum[k];
                    sum[k] = before + f;
                    f_log_f_litlen += double(flf[before + f]) - double(flf[before]);
                    used_litlen += before == 0;
                }
                for (const auto& [k, f] : c.distance) {
                    const std::uint32_t before = sum[k];
                    sum[k] = before + f;
                    f_log_f_distance += double(flf[before + f]) - double(flf[before]);
                    used_distance += before == 0;
                }
                litlen_total += c.litlen_symbols;
                distance_total += c.matches;
                extra += c.extra_bits;
                estimate[j - 1 - i] = double(flf[litlen_total]) - f_log_f_litlen + double(flf[distance_total]) -
                                      f_log_f_distance + extra + header_estimate(used_litlen, used_distance);
            }
        }
        for (std::size_t i = j; i-- > first;) {
            const double bits = estimate[j - 1 - i];
            if (best[i] + bits < best[j]) {
                best[j] = best[i] + bits;
                from[j] = i;
            }
        }
    }

    // The cuts, from the end back to the start.
    std::vector<std::size_t> cuts;
    for (std::size_t j = chunks; j > 0; j = from[j]) cuts.push_back(j);
    cuts.push_back(0);
    std::reverse(cuts.begin(), cuts.end());
    const std::size_t last = final ? cuts.size() - 1 : cuts.size() - 2;
    for (std::size_t b = 0; b < last; ++b) {
        // The chunks' counts, summed, are the block's frequencies.
        Frequencies f;
        for (std::size_t c = cuts[b]; c < cuts[b + 1]; ++c) {
            for (const auto& [k, count] : counted[c].litlen) f.litlen[k] += count;
            for (const auto& [k, count] : counted[c].distance) f.distance[k - LITLEN_COUNT] += count;
            f.extra_bits += counted[c].extra_bits;
            f.symbols += counted[c].litlen_symbols;
        }
        write(cuts[b] * chunk_, std::min(n, cuts[b + 1] * chunk_), f);
    }
    const std::size_t kept_from = final ? n : cuts[last] * chunk_;
    std::copy(symbols_.get() + kept_from, symbols_.get() + n, symbols_.get());
    held_ = n - kept_from;
    // The kept symbols are whole chunks: the flush came with symbols_ full.
    if (final) {
        counted.clear();
        estimates_.clear();
    } else {
        counted.erase(counted.begin(), counted.begin() + static_cast<std::ptrdiff_t>(cuts[last]));
        // A kept run's estimate stays where it is in its row; those that
        // reach back into the chunks written are not looked at again.
        estimates_.erase(estimates_.begin(), estimates_.begin() + static_cast<std::ptrdiff_t>(cuts[last] * max_chunks_));
    }
}

}  // namespace zuk::detail
