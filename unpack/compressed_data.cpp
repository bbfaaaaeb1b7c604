#include "unpack/compressed_data.h"

#include <cstdint>
#include <memory>

#include "format/decoder.h"

namespace unpack {

namespace {

// The input's buffer as the decoder's span: what the decoder has taken is
// consumed from the input before the next piece is asked for.
struct Feed {
    InputFile* in;
    const unsigned char* start;  // of the span handed out last
};

bool refill(zuk::format::DecoderInput& input) {
    auto* feed = static_cast<Feed*>(input.context);
    feed->in->consume(static_cast<std::size_t>(input.next - feed->start));
    const InputFile::Span s = feed->in->available();
    if (s.size == 0) return false;
    feed->start = input.next = s.data;
    input.end = s.data + s.size;
    return true;
}

class SinkAdapter : public zuk::format::DecoderSink {
public:
    explicit SinkAdapter(DataSink& out) : out_(out) {}
    bool write(const unsigned char* data, std::size_t length) override { return out_.write(data, length); }

private:
    DataSink& out_;
};

}  // namespace

// One decoder for the whole run: its window carries over from entry to
// entry, as the format has it.
zuk::format::Decoder& shared_decoder() {
    static const auto instance = std::make_unique<zuk::format::Decoder>();
    return *instance;
}

bool decoder_takes(const ZukHeader& header) {
    return !header.is_directory() && header.method != METHOD_STORED && header.compressed_size <= INT32_MAX &&
           header.original_size <= INT32_MAX;
}

DataOutcome decode_compressed(InputFile& in, const ZukHeader& header, const std::string& password, DataSink& sink,
                              zuk::format::Decoder& decoder) {
    // The basic header counts both sizes in signed 32 bits; a large entry's
    // come from its extension.
    if (!header.large && (header.compressed_size > INT32_MAX || header.original_size > INT32_MAX))
        return DataOutcome::unsupported;
    Feed feed{&in, nullptr};
    zuk::format::DecoderInput input;
    const InputFile::Span s = in.available();
    feed.start = input.next = s.data;
    input.end = s.data + s.size;
    input.bytes_left = static_cast<std::int64_t>(header.compressed_size);
    input.refill = refill;
    input.context = &feed;
    input.garbled = header.garbled() && !password.empty();
    input.garble_modifier = header.garble_modifier;
    input.password = password.c_str();
    SinkAdapter adapter(sink);
    const auto result = decoder.decode(input, static_cast<std::int64_t>(header.original_size), adapter);
    if (input.next) in.consume(static_cast<std::size_t>(input.next - feed.start));
    // Data that stops where the input stops was cut off, not damaged.
    if (input.bytes_left > 0 && in.available().size == 0)
        return in.error() ? DataOutcome::read_error : DataOutcome::truncated;
    switch (result) {
    case zuk::format::DecodeResult::done: return DataOutcome::done;
    case zuk::format::DecodeResult::bad_data:
    case zuk::format::DecodeResult::ran_out: return DataOutcome::bad_data;
    case zuk::format::DecodeResult::sink_failed:
    case zuk::format::DecodeResult::interrupted: return DataOutcome::sink_failed;
    }
    return DataOutcome::bad_data;
}

}  // namespace unpack
