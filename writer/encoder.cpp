// The encoder: input is gathered in a buffer that holds the window behind
// the parse position and the bytes ahead of it; the parser turns it into
// literals and matches, the block splitter cuts those into blocks, each
// written with its own codes.  When the buffer is full, the parse runs up to
// the last bytes (a match needs its lookahead) and the buffer slides down,
// keeping the window.
#include "writer/encoder.h"

#include <algorithm>
#include <cstring>

#include "zuk/format/layout.h"
#include "writer/block_splitter.h"
#include "writer/lz_matcher.h"
#include "writer/parser.h"

namespace zuk {

namespace {

using detail::MatchFinder;
using detail::Parser;

constexpr std::int32_t WINDOW = format::WINDOW_SIZE;
// A multiple of the match finder's ring, so that a slide keeps its links.
constexpr std::int32_t CAPACITY = 8 * static_cast<std::int32_t>(MatchFinder::RING);
// Slack behind the buffer: the match finder loads a few bytes at a time.
constexpr std::size_t PADDING = 16;

class CountingSink : public ByteSink {
public:
    explicit CountingSink(ByteSink& to) : to_(to) {}
    void write(const std::uint8_t* data, std::size_t size) override {
        to_.write(data, size);
        count += size;
    }
    std::uint64_t count = 0;

private:
    ByteSink& to_;
};

class VectorSink : public ByteSink {
public:
    void write(const std::uint8_t* data, std::size_t size) override { bytes.insert(bytes.end(), data, data + size); }
    std::vector<std::uint8_t> bytes;
};

}  // namespace

struct Encoder::State {
    State(ByteSink& to, const EncoderOptions& options)
        : sink(to), buffer(CAPACITY + PADDING, 0),
          window(std::max<std::int32_t>(WINDOW, static_cast<std::int32_t>(std::min(options.max_distance, detail::MAX_MEASURED_DISTANCE)) + 1)),
          blocks(bits, sink, options.block_symbols, detail::CodeStyle{options.skewed_codes},
                 detail::level_params(options.literals_only ? 0 : options.level).split_step),
          parser(buffer.data(), options, blocks) {}

    // Parses all but the last bytes and slides the buffer down, keeping the
    // window behind the parse position.
    void make_room() {
        parser.run(end - Parser::LOOKAHEAD, end);
        const std::int32_t ring = static_cast<std::int32_t>(MatchFinder::RING);
        const std::int32_t shift = (parser.position() - window) / ring * ring;
        std::memmove(buffer.data(), buffer.data() + shift, static_cast<std::size_t>(end - shift));
        end -= shift;
        parser.slide(shift);
    }

    CountingSink sink;
    std::vector<std::uint8_t> buffer;
    std::int32_t window;  // bytes kept behind the parse position
    std::int32_t end = 0;  // valid bytes in the buffer
    std::uint64_t in = 0;
    bool finished = false;
    BitWriter bits;
    detail::BlockSplitter blocks;
    Parser parser;
};

Encoder::Encoder(ByteSink& sink, const EncoderOptions& options) : state_(std::make_unique<State>(sink, options)) {}

Encoder::Encoder(ByteSink& sink, const EncoderOptions& options, const std::uint8_t* dictionary,
                 std::size_t dictionary_size)
    : Encoder(sink, options) {
    State& s = *state_;
    const std::size_t kept = std::min<std::size_t>(dictionary_size, WINDOW);
    if (kept == 0) return;
    std::memcpy(s.buffer.data(), dictionary + (dictionary_size - kept), kept);
    s.end = static_cast<std::int32_t>(kept);
    // Parsing starts behind the dictionary; its positions go into the match
    // finder with the first search.
    s.parser.start_at(s.end);
}

Encoder::~Encoder() = default;

void Encoder::feed(const std::uint8_t* data, std::size_t size) {
    State& s = *state_;
    while (size > 0) {
        if (s.end == CAPACITY) s.make_room();
        const std::size_t n = std::min<std::size_t>(size, static_cast<std::size_t>(CAPACITY - s.end));
        std::memcpy(s.buffer.data() + s.end, data, n);
        s.end += static_cast<std::int32_t>(n);
        s.in += n;
        data += n;
        size -= n;
    }
}

void Encoder::finish() {
    State& s = *state_;
    if (s.finished) return;
    s.finished = true;
    s.parser.run(s.end, s.end);
    s.blocks.finish();
    // The stream ends with the last symbol's bits and the zero bits that fill
    // its byte.  The decoder's 16-bit look-ahead then runs past the end,
    // where it is given zero bytes that are never consumed, so it takes every
    // byte written here.
    const std::vector<std::uint8_t> last = s.bits.finish();
    if (!last.empty()) s.sink.write(last.data(), last.size());
}

std::uint64_t Encoder::bytes_in() const { return state_->in; }
std::uint64_t Encoder::bytes_out() const { return state_->sink.count; }
std::uint64_t Encoder::bits_out() const { return state_->bits.bit_count(); }

std::vector<std::uint8_t> encode(const std::uint8_t* data, std::size_t size, const EncoderOptions& options) {
    VectorSink sink;
    Encoder encoder(sink, options);
    encoder.feed(data, size);
    encoder.finish();
    return std::move(sink.bytes);
}

}  // namespace zuk
