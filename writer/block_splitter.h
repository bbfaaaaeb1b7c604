// Gathers the parser's symbols and cuts them into blocks.  Each block brings
// its own codes, so a block should end where the statistics change: the
// splitter holds up to two blocks' worth of symbols, finds the cheapest way
// to cut them into blocks at steps of a chunk, writes all but the last of
// those blocks and keeps the last one open, since later symbols may still
// fit it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "writer/block_writer.h"
#include "writer/encoder.h"

namespace zuk::detail {

class BlockSplitter {
public:
    // `fixed`: symbols per block, 0 for the splitter's own choice, which
    // cuts at steps of `step` symbols (a power of two, at least FINE_STEP):
    // a finer step finds the changes more closely, a coarser one costs less
    // time.
    BlockSplitter(BitWriter& bits, ByteSink& sink, unsigned fixed, const CodeStyle& style, unsigned step = FINE_STEP);

    static constexpr unsigned FINE_STEP = 2048;

    void add(Symbol s) {
        symbols_[held_++] = s;
        if (held_ == limit_) flush(false);
    }

    // Writes every symbol still held.
    void finish() { flush(true); }

private:
    static constexpr unsigned HELD = 2 * MAX_BLOCK_SYMBOLS;  // symbols held before cutting

    // One chunk's symbols as (symbol, count) pairs, and its extra bits.
    struct ChunkCounts {
        std::vector<std::pair<std::uint16_t, std::uint16_t>> litlen;    // (symbol, count)
        std::vector<std::pair<std::uint16_t, std::uint16_t>> distance;  // (class, count), class offset by LITLEN_COUNT
        std::uint32_t extra_bits = 0;
        std::uint32_t litlen_symbols = 0;
        std::uint32_t matches = 0;
    };
    static ChunkCounts count_chunk(const Symbol* s, std::size_t n, std::vector<std::uint32_t>& scratch);

    void flush(bool final);
    // Writes symbols_[from, to) as one block and passes the bytes on.
    void write(std::size_t from, std::size_t to);
    // The same, with their frequencies counted.
    void write(std::size_t from, std::size_t to, const Frequencies& f);

    BitWriter& bits_;
    ByteSink& sink_;
    unsigned fixed_;
    CodeStyle style_;
    std::size_t limit_;
    unsigned chunk_;       // symbols per step of a cut
    unsigned max_chunks_;  // chunks in the largest block
    std::unique_ptr<Symbol[]> symbols_;  // room for limit_, the first held_ in use
    std::size_t held_ = 0;
    // The counts of the whole chunks at the start of symbols_: those of the
    // block kept open are not counted again.
    std::vector<ChunkCounts> counted_;
    // For each of those chunks, a row of max_chunks_ estimates: at r, the
    // bits of the chunks from r back to it as one block (nor are they
    // estimated again).
    std::vector<double> estimates_;
};

}  // namespace zuk::detail
