// The decoder as the writer's read-back check, the tools and the tests use
// it: a DecoderCore of its own on the heap.  In a file of its own, so that
// the module, which keeps its core in static storage, links no operator new.

#include "format/decoder.h"

#include <memory>

#include "format/decoder_core.h"

namespace zuk::format {

Decoder::Decoder() : core_(std::make_unique<DecoderCore>()) {}
Decoder::~Decoder() = default;

DecodeResult Decoder::decode(DecoderInput& input, std::int32_t original_size, DecoderSink& sink) {
    return core_->decode_entry(input, original_size, sink);
}

void Decoder::clear_window() { core_->clear_window(); }

void Decoder::use_bmi2_loops(bool on) { core_->use_bmi2 = on && processor_has_bmi2(); }

}  // namespace zuk::format
