// The decoder of compressed entries (every method but 0), as a value any
// program can hold: a reading tool, the packing tool's read-back check, the
// self-extracting module.
//
//     zuk::format::Decoder decoder;          // large (its window): keep it on the heap
//     zuk::format::DecoderInput in;
//     in.next = data; in.end = data + size;  // the entry's stored bytes
//     in.bytes_left = header.compressed_size;
//     MySink sink;                           // receives the decoded blocks
//     switch (decoder.decode(in, header.original_size, sink)) { ... }
//
// Nothing here reads a global, ends the process, sleeps or prints; what a
// result means is the caller's to decide.  Decoders are independent of each
// other; one decoder decodes one entry at a time.  Its window carries over
// from one entry to the next, as the format has it: a damaged entry's match
// that reaches back before its first byte reads the previous entry's bytes
// (zeros for the first entry).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zuk::format {

enum class DecodeResult {
    done,         // the entry's original size was produced
    bad_data,     // code lengths that describe no code, or a symbol no code has:
                  // nothing more can be decoded
    ran_out,      // a symbol needed bits past the entry's data: damaged; what was
                  // decoded before it went to the sink, and every byte was read
    sink_failed,  // the sink's write reported a failure
    interrupted,  // the sink asked to stop
};

// Where the decoded bytes go.  Blocks come in order: a full window of
// WINDOW_SIZE bytes each time it fills, and the rest at the end.
class DecoderSink {
public:
    // False when the block could not be taken (a full disk, say).
    virtual bool write(const unsigned char* data, std::size_t length) = 0;
    // Before each full window is written: the bytes produced so far (a match
    // that is still being copied counts whole), and the entry's bytes not yet
    // taken.  Also once with 0 at the start.
    virtual void progress(std::int64_t produced, std::int64_t bytes_left) {
        (void)produced;
        (void)bytes_left;
    }
    // Asked before each write; true stops the decoding (a user's break).
    virtual bool interrupted() { return false; }

protected:
    ~DecoderSink() = default;
};

// The entry's stored bytes.  `next`..`end` is what is at hand; it may reach
// beyond the entry (a stream's buffer), since the decoder takes no more than
// `bytes_left`.  When it has taken all at hand and bytes remain, it calls
// `refill`, which sets `next` and `end` to more bytes, or gives false when
// the source has none; missing bytes then read as 255.  Once `bytes_left` is
// 0 the decoder supplies zero bytes (and reads nothing).  On return `next`
// and `bytes_left` stand just behind the bytes taken, exactly where the
// format's lazy bit input leaves them: for an intact entry, at its end.
struct DecoderInput {
    const unsigned char* next = nullptr;
    const unsigned char* end = nullptr;
    std::int64_t bytes_left = 0;  // 64-bit: an entry may hold 2^31 bytes and more
    bool (*refill)(DecoderInput& input) = nullptr;
    void* context = nullptr;  // for `refill`

    // Garbling: each byte taken (and each zero byte supplied) is XORed with
    // the modifier plus the password's bytes in turn.
    bool garbled = false;
    std::uint8_t garble_modifier = 0;
    const char* password = "";  // NUL-terminated
};

struct DecoderCore;

class Decoder {
public:
    Decoder();
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Decodes one entry of `original_size` bytes to `sink`.
    DecodeResult decode(DecoderInput& input, std::int64_t original_size, DecoderSink& sink);

    // The window zeroed, as for a first entry.
    void clear_window();

    // For a stream checked in pieces (the packing tool's read-back check
    // decodes each segment of an entry apart): the window as an entry that
    // ended with these `size` bytes leaves it (only the last WINDOW_SIZE
    // count; zeros before a shorter run).
    void preset_window(const unsigned char* bytes, std::size_t size);

    // Where the last decode() stopped, for an input that held `bytes_given`
    // bytes (its bytes_left) at the start: the stream bits its symbols
    // took, whether the block it ended in has no symbols left, and the
    // bytes it produced (a match that runs past the size counts whole).
    struct Stop {
        std::uint64_t bits = 0;
        bool block_ended = false;
        std::int64_t produced = 0;
    };
    Stop stop(std::int64_t bytes_given, const DecoderInput& input) const;

    // For entries decoded apart from the ones before them (on several
    // threads, each with a decoder of its own): while watching, the decoder
    // notes whether a match of the entry reached back before the entry's
    // first byte, into what the previous entry left in the window.  Only
    // such an entry depends on the entries before it; a well-formed one
    // never does.  (The first window of each entry is then decoded by the
    // plain steps, which see every match.)
    void watch_reach_back(bool on);
    bool reached_back() const;
    // The window between entries, WINDOW_SIZE bytes: every entry writes it
    // from position 0 on (position n mod WINDOW_SIZE for its byte n), and a
    // match before its first byte reads the position as it was left.
    // preset_window() with these bytes puts them back.
    const unsigned char* ring() const;

    // Which build of the fast loops runs: the one for processors with BMI2
    // where this one has it (the default), or the one for any processor.
    void use_bmi2_loops(bool on);

    // The state and the single steps, for tests and for the module, which
    // keeps its own names for them (format/decoder_core.h).
    DecoderCore& core() { return *core_; }

private:
    // Owned (made and freed in decoder.cpp).  No std::unique_ptr: <memory>
    // brings the C++ library's streams and locales with it, which the
    // module's static build on musl can't compile, and the module includes
    // this header for the sink and input types.
    DecoderCore* core_;
};

// Whether this processor can run the loops built for BMI2.
bool processor_has_bmi2();

}  // namespace zuk::format
