// The sliding-window decoder of compressed entries (every method but 0).
//
// The data is a sequence of blocks with no alignment between them:
//
//     16 bits    number of symbols in the block (0 stands for 65536)
//     pre-code lengths, literal/length lengths, distance lengths
//     the symbols
//
// A literal/length symbol below 256 is that byte; 256 to 509 is a match of
// (symbol - 253) bytes, 3 to 256, followed by a distance class p (0 to 16)
// and p - 1 extra bits: class 0 is distance 0, class p is 2^(p - 1) plus the
// extra bits.  A match of distance d copies from d + 1 bytes back, forwards,
// so a match longer than its distance + 1 repeats what it has just written.
// There is no end symbol: decoding stops once `original_size` bytes exist.
//
// The window is the output buffer: each byte is written to it once, and it
// goes to the output sink whenever it is full and at the end.  It lives in
// rounds on a tape (see decoder_core.h).
//
// A stream that needs bits past the entry's data is damaged: the zero bits
// the input supplies there could otherwise make output without end (a block
// of symbols that take no bits).  The symbol that needs them is not
// produced, the entry ends with what it has, and the result says the data
// ran out; its bytes have all been read, so a reader goes on at the next
// header.  (The fast path reads only the entry's bytes and never meets
// this.)
//
// A distance of WINDOW_SIZE or more has no source in the window.  Such a
// match only occurs in damaged data; it produces zero bytes in place of the
// missing ones, so that the entry fails its CRC check and a reader can go
// on with the next entry.
//
// This file is the plain decoder, one rule per line, and decodes the block
// headers and every symbol near an edge: the end of the stream's buffer or
// of the entry's bytes, the window's end, a block's or the entry's end, and
// all of a garbled entry.  The long stretches between go through the fast
// path (fast_path.cpp), which gives the same bytes, reports and position.
// Bad data found inside a step, and the sink's failure or interruption,
// stop the decoding at the end of the symbol (the steps set `fault`).
#include "format/decoder_core.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace zuk::format {

DecoderCore::DecoderCore() {
    std::memset(litlen_lengths, 0, sizeof litlen_lengths);
    std::memset(litlen_table, 0, sizeof litlen_table);
    std::memset(small_lengths, 0, sizeof small_lengths);
    std::memset(small_table, 0, sizeof small_table);
    std::memset(node_left, 0, sizeof node_left);
    std::memset(node_right, 0, sizeof node_right);
    litlen_order = CodeOrder{};
    small_order = CodeOrder{};
    std::memset(litlen_entries, 0, sizeof litlen_entries);
    std::memset(distance_entries, 0, sizeof distance_entries);
    std::memset(distance_parts, 0, sizeof distance_parts);
    std::memset(literal_count, 0, sizeof literal_count);
    clear_window();
}

void DecoderCore::clear_window() {
    std::memset(window_tape, 0, sizeof window_tape);
    window = window_tape + WINDOW_SIZE;
}

void DecoderCore::start_decoder() {
    block_symbols_left = 0;
    start_bit_input();
}

// The next literal/length symbol; a block header is read first when the
// current block is used up.
unsigned DecoderCore::decode_litlen() {
    if (block_symbols_left == 0) {
        block_symbols_left = static_cast<std::uint16_t>(get_bits(16));
        read_small_lengths(PRECODE_SYMBOLS, 5, 3);
        if (fault != DecodeResult::done) return 0;
        read_litlen_lengths();
        if (fault != DecodeResult::done) return 0;
        read_small_lengths(DISTANCE_SYMBOLS, 5, NO_SPECIAL_INDEX);
        if (fault != DecodeResult::done) return 0;
    }
    // Modulo 2^16: a count of 0 leaves 65535 further symbols.
    --block_symbols_left;
    return lookup_symbol(litlen_table, LITLEN_TABLE_BITS, LITLEN_SYMBOLS, litlen_lengths);
}

unsigned DecoderCore::decode_distance() {
    unsigned p = lookup_symbol(small_table, SMALL_TABLE_BITS, DISTANCE_SYMBOLS, small_lengths);
    return p == 0 ? 0u : (1u << (p - 1)) + get_bits(p - 1);
}

// The next round is written right after the one just written, which
// becomes the previous one.  At the tape's end the round just written, with
// the `carried` bytes past its end, first moves to the tape's start.
void DecoderCore::next_round(unsigned carried) {
    if (window == window_tape + WINDOW_ROUNDS * WINDOW_SIZE) {
        std::memcpy(window_tape, window, WINDOW_SIZE + carried);
        window = window_tape;
    }
    window += WINDOW_SIZE;
}

void DecoderCore::write_block(unsigned length) {
    if (fault != DecodeResult::done) return;
    if (sink->interrupted())
        fault = DecodeResult::interrupted;
    else if (!sink->write(window, length))
        fault = DecodeResult::sink_failed;
}

// A full window: report progress (which already counts a whole match that
// is still being copied), then hand the window to the sink.
void DecoderCore::flush_window(unsigned carried) {
    out_pos = 0;
    first_round = false;
    if (fault == DecodeResult::done) sink->progress(produced, input->bytes_left);
    write_block(WINDOW_SIZE);
    next_round(carried);
}

// The fast path may finish the symbol that fills the window in the room
// behind it, and stops right after it.  The window is then flushed as the
// plain path flushes it when it fills, with the progress counting that
// whole symbol, and the bytes beyond are the next round's first.
void DecoderCore::flush_overrun() {
    const unsigned beyond = out_pos - WINDOW_SIZE;
    flush_window(beyond);
    out_pos = beyond;
}

// At the end of an entry `window` takes the whole ring again: the rest of
// the previous round moves in behind the last bytes written, or, right
// after a flush, the previous round is the ring.
void DecoderCore::settle_window() {
    if (out_pos == 0)
        window -= WINDOW_SIZE;
    else
        std::memcpy(window + out_pos, window + out_pos - WINDOW_SIZE, WINDOW_SIZE - out_pos);
}

void DecoderCore::copy_match(unsigned length, unsigned distance) {
    // The source lies distance + 1 bytes back: before the entry's first
    // byte while fewer than that have been written in its first window.
    if (watch_reach_back && first_round && distance >= out_pos && distance < WINDOW_SIZE) reached_back = true;
    if (distance >= WINDOW_SIZE) {
        while (length-- > 0) put_byte(0);
        return;
    }
    if (out_pos + length < WINDOW_SIZE) {
        // The window does not fill up: a plain forward copy, byte by byte,
        // so that overlapping matches repeat, from distance + 1 bytes back
        // on the tape, in this round or the previous one.
        unsigned char* to = window + out_pos;
        const unsigned char* from = to - distance - 1;
        for (unsigned i = 0; i < length; ++i) to[i] = from[i];
        out_pos += length;
        return;
    }
    // Across a flush as well: the next round follows the one just written.
    while (length-- > 0) put_byte(*(window + out_pos - (distance + 1)));
}

// One symbol, literal or match; false, with nothing produced, when it
// needed bits past the entry's data or met bad data.
bool DecoderCore::decode_symbol() {
    unsigned symbol = decode_litlen();
    if (fault != DecodeResult::done) return false;
    if (symbol < FIRST_MATCH_SYMBOL) {
        if (bits_ran_out()) return false;
        window[out_pos] = static_cast<unsigned char>(symbol);
        ++produced;
        if (++out_pos == WINDOW_SIZE) flush_window();
        return true;
    }
    unsigned length = symbol - FIRST_MATCH_SYMBOL + MIN_MATCH_LENGTH;
    unsigned distance = decode_distance();
    if (fault != DecodeResult::done || bits_ran_out()) return false;
    // The whole match counts at once, even when it runs past the entry's
    // size (it is still copied in full and the CRC then fails).  Only a
    // count beyond the 64-bit range is held at its top, where the loop ends
    // anyway.
    constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
    produced = produced > top - static_cast<std::int64_t>(length) ? top
                                                                 : produced + static_cast<std::int64_t>(length);
    copy_match(length, distance);
    return true;
}

DecodeResult DecoderCore::decode_entry(DecoderInput& in, std::int64_t size, DecoderSink& out) {
    input = &in;
    sink = &out;
    password_cursor = in.password;
    original_size = size;
    fault = DecodeResult::done;
    start_decoder();
    out.progress(0, in.bytes_left);
    produced = 0;
    out_pos = 0;
    // The ring as the last entry left it is the previous round of this one:
    // a match that reaches back before the entry's first byte reads it.
    next_round(0);
    first_round = true;
    reached_back = false;
    const bool may_go_fast = !in.garbled;
    bool fast_tables_ready = false;
    bool ran_out = false;
    while (produced < original_size && fault == DecodeResult::done) {
        if (fast_tables_ready && !(watch_reach_back && first_round) && decode_fast()) {
            if (out_pos >= WINDOW_SIZE) flush_overrun();
            continue;
        }
        bool block_starts = block_symbols_left == 0;
        if (!decode_symbol()) {
            ran_out = fault == DecodeResult::done;
            break;
        }
        if (block_starts && may_go_fast) {
            make_fast_tables();
            fast_tables_ready = true;
        }
    }
    // Bad data ends the decoding where it is found; the rest of the window
    // is not the entry's.
    if (fault == DecodeResult::bad_data) {
        settle_window();
        return fault;
    }
    if (out_pos != 0) write_block(out_pos);
    settle_window();
    if (fault != DecodeResult::done) return fault;
    return ran_out ? DecodeResult::ran_out : DecodeResult::done;
}

}  // namespace zuk::format
