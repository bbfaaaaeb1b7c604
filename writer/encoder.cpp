// The encoder: a match search over the window turns the input into literals
// and matches, which are cut into blocks, each written with its own codes.
#include "writer/encoder.h"

#include <algorithm>

#include "writer/block_writer.h"
#include "writer/lz_matcher.h"

namespace zuk {

namespace {

using detail::MAX_BLOCK_SYMBOLS;
using detail::MIN_MATCH;
using detail::Symbol;

// Effort of the match search per level.
struct LevelParams {
    bool lazy;       // try the next position before taking a match
    unsigned chain;  // chain links followed per search
    unsigned good;   // a match this long quarters the chain of the lazy search
    unsigned lazy_limit;  // a match this long is taken without a lazy search
    unsigned nice;   // a match this long ends the search
};

constexpr LevelParams LEVELS[10] = {
    {false, 0, 0, 0, 0},         // 0: literals only
    {false, 4, 4, 4, 8},         // 1
    {false, 8, 4, 8, 16},        // 2
    {false, 32, 8, 16, 32},      // 3
    {true, 16, 4, 4, 16},        // 4
    {true, 32, 8, 16, 32},       // 5
    {true, 128, 8, 16, 128},     // 6
    {true, 256, 8, 32, 128},     // 7
    {true, 1024, 32, 128, 256},  // 8
    {true, 4096, 32, 256, 256},  // 9
};

// A three-byte match this far back costs more than its three literals.
constexpr unsigned FAR_SHORT_MATCH = 4096;

// Collects symbols and writes them out in blocks.
class BlockSink {
public:
    BlockSink(BitWriter& out, const EncoderOptions& options)
        : out_(out), style_{options.skewed_codes},
          block_limit_(options.block_symbols == 0 ? DEFAULT_BLOCK_SYMBOLS
                                                  : std::min<unsigned>(options.block_symbols, MAX_BLOCK_SYMBOLS)) {
        pending_.reserve(block_limit_);
    }

    void literal(std::uint8_t byte) { add(detail::literal_symbol(byte)); }
    void match(unsigned length, unsigned offset) { add(detail::match_symbol(length, offset - 1)); }

    void finish() {
        if (!pending_.empty()) flush();
    }

private:
    static constexpr unsigned DEFAULT_BLOCK_SYMBOLS = 16384;

    void add(Symbol s) {
        pending_.push_back(s);
        if (pending_.size() == block_limit_) flush();
    }

    void flush() {
        detail::write_block(out_, pending_.data(), pending_.size(), style_);
        pending_.clear();
    }

    BitWriter& out_;
    detail::CodeStyle style_;
    std::size_t block_limit_;
    std::vector<Symbol> pending_;
};

void encode_literals(const std::uint8_t* data, std::size_t size, BlockSink& sink) {
    for (std::size_t i = 0; i < size; ++i) sink.literal(data[i]);
}

// Greedy or lazy parsing.  With lazy parsing a match found at pos is held
// back while the match at pos + 1 is longer; the byte at pos then goes out
// as a literal.
void encode_matches(const std::uint8_t* data, std::size_t size, const LevelParams& lp, unsigned max_offset,
                    BlockSink& sink) {
    detail::MatchFinder finder(data, size, max_offset);
    std::size_t inserted = 0;  // positions below this are in the chains
    auto insert_to = [&](std::size_t end) {
        for (; inserted < end; ++inserted) finder.insert(inserted);
    };
    auto search = [&](std::size_t pos, unsigned better_than, unsigned chain, unsigned* offset) {
        insert_to(pos + 1);
        unsigned len = finder.longest(pos, better_than, chain, lp.nice, offset);
        if (len == MIN_MATCH && *offset > FAR_SHORT_MATCH) len = 0;
        return len;
    };

    std::size_t pos = 0;
    while (pos < size) {
        unsigned offset = 0;
        unsigned len = search(pos, 0, lp.chain, &offset);
        if (len < MIN_MATCH) {
            sink.literal(data[pos]);
            ++pos;
            continue;
        }
        if (lp.lazy) {
            while (len < lp.lazy_limit && pos + 1 < size) {
                unsigned next_offset = 0;
                const unsigned chain = len >= lp.good ? lp.chain / 4 : lp.chain;
                const unsigned next_len = search(pos + 1, len, chain, &next_offset);
                if (next_len <= len) break;
                sink.literal(data[pos]);
                ++pos;
                len = next_len;
                offset = next_offset;
            }
        }
        sink.match(len, offset);
        pos += len;
        insert_to(std::min(pos, size));
    }
}

}  // namespace

std::vector<std::uint8_t> encode(const std::uint8_t* data, std::size_t size, const EncoderOptions& options) {
    BitWriter out;
    if (size == 0) return out.finish();
    BlockSink sink(out, options);
    const int level = std::clamp(options.level, 0, 9);
    const unsigned max_offset = std::min(options.max_distance, 26623u) + 1;
    if (options.literals_only || level == 0) encode_literals(data, size, sink);
    else encode_matches(data, size, LEVELS[level], max_offset, sink);
    sink.finish();
    // The stream ends with the last symbol's bits and the zero bits that fill
    // its byte.  The decoder's 16-bit look-ahead then runs past the end,
    // where it is given zero bytes that are never consumed, so it takes every
    // byte written here.
    return out.finish();
}

}  // namespace zuk
