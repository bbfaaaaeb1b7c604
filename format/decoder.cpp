// The decoder as the writer's read-back check, the tools and the tests use
// it: a DecoderCore of its own on the heap.  In a file of its own, so that
// the module, which keeps its core in static storage, links no operator new.

#include "format/decoder.h"

#include <cstring>

#include "format/decoder_core.h"

namespace zuk::format {

Decoder::Decoder() : core_(new DecoderCore()) {}
Decoder::~Decoder() { delete core_; }

DecodeResult Decoder::decode(DecoderInput& input, std::int64_t original_size, DecoderSink& sink) {
    return core_->decode_entry(input, original_size, sink);
}

void Decoder::clear_window() { core_->clear_window(); }

void Decoder::preset_window(const unsigned char* bytes, std::size_t size) {
    // Between entries `window` holds the ring oldest byte first: the last
    // byte decoded is window[WINDOW_SIZE - 1].  The rest of the tape is
    // not read before it is written.
    const std::size_t kept = size < WINDOW_SIZE ? size : WINDOW_SIZE;
    std::memset(core_->window, 0, WINDOW_SIZE - kept);
    if (kept > 0) std::memcpy(core_->window + (WINDOW_SIZE - kept), bytes + (size - kept), kept);
}

Decoder::Stop Decoder::stop(std::int64_t bytes_given, const DecoderInput& input) const {
    // The bit input has taken whole bytes: the 16 bits it holds ahead and
    // the held byte's bits are not yet consumed.
    const std::uint64_t taken = static_cast<std::uint64_t>(bytes_given - input.bytes_left) + core_->bytes_past_data;
    Stop s;
    s.bits = 8 * taken - 16 - core_->held_bits;
    s.block_ended = core_->block_symbols_left == 0;
    s.produced = core_->produced;
    return s;
}

void Decoder::watch_reach_back(bool on) { core_->watch_reach_back = on; }
bool Decoder::reached_back() const { return core_->reached_back; }
const unsigned char* Decoder::ring() const { return core_->window; }

void Decoder::use_bmi2_loops(bool on) { core_->use_bmi2 = on && processor_has_bmi2(); }

}  // namespace zuk::format
