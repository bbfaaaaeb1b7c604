// The decoder's state and steps, one object: bit input (bit_input.cpp), code
// tables (code_tables.cpp), the plain window decoder (window_decoder.cpp),
// and the fast path (fast_*.cpp), which gives the same bytes, reports and
// position for the long stretches between the edges.
//
// Programs use format/decoder.h.  This header is for the tests and for the
// module, whose own names for these steps and this state (`bit_buffer`,
// `fill_bits`, `decode_litlen`, ...) are adapters over one DecoderCore.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format/decoder.h"
#include "format/layout.h"

namespace zuk::format {

constexpr unsigned LITLEN_TABLE_BITS = 12;
constexpr unsigned SMALL_TABLE_BITS = 8;
constexpr unsigned TREE_NODES = 2 * LITLEN_SYMBOLS - 1;
constexpr int NO_SPECIAL_INDEX = -1;

// Room behind the window's WINDOW_SIZE bytes, where the fast path may finish
// the match that fills the window before it is flushed.
constexpr unsigned WINDOW_OVERRUN = 512;

// Rounds of the window that the tape holds before it starts over.
constexpr unsigned WINDOW_ROUNDS = 4;
constexpr std::size_t WINDOW_TAPE_SIZE = (WINDOW_ROUNDS + 1) * WINDOW_SIZE + WINDOW_OVERRUN;

// A code's symbols in canonical order (by length, then by value) and the
// number of codes of each length, made with its table: the fast path fills
// its own tables from them, length by length, instead of scanning the plain
// table.  Only a complete code has them; the empty code and the single
// value form leave `complete` false.
struct CodeOrder {
    bool complete;
    std::uint16_t count[MAX_CODE_LENGTH + 1];  // count[0] unused
    std::uint16_t symbols[LITLEN_SYMBOLS];      // those with a code
};

// A 64-bit view of the bit input for readers of many short codes in a row
// (the code lengths of a block header, the fast loops).  It reads whole
// bytes straight from the input, only while they are at hand and belong to
// the entry, and only for an entry that is not garbled; on leaving it hands
// back the bytes the plain input would not have taken yet.
struct WideBitInput {
    std::uint64_t bits;  // the next `valid` bits at the top, then zeros or the input's own next bits
    unsigned valid;
    const unsigned char* in;
    const unsigned char* start;
    const unsigned char* limit;
};

// A refill reads eight bytes and leaves 56 to 63 valid bits.
constexpr unsigned WIDE_REFILL_BYTES = 8;

// False, with nothing read, when the eight bytes are not all at hand and in
// the entry.
inline bool refill_wide_input(WideBitInput& w) {
    if (static_cast<std::size_t>(w.limit - w.in) < WIDE_REFILL_BYTES) return false;
    std::uint64_t next;
    std::memcpy(&next, w.in, sizeof next);
    if constexpr (std::endian::native == std::endian::little) next = __builtin_bswap64(next);
    w.bits |= next >> w.valid;
    w.in += (63 - w.valid) >> 3;
    w.valid |= 56;
    return true;
}

// What the literal/length lengths read so far say about the code: the
// number of each length, and for each length the set of symbols that have
// it, from which the code order follows without a pass over all 510.
struct LengthSets {
    static constexpr unsigned WORDS = (LITLEN_SYMBOLS + 63) / 64;
    unsigned count[MAX_CODE_LENGTH + 1] = {};
    std::uint64_t with_length[MAX_CODE_LENGTH + 1][WORDS] = {};
};

// The extra bits of pre-code symbol v: 1 and 2 are followed by the length of
// their zero run.
inline unsigned precode_extra_bits(unsigned v) { return v == 1 ? 4 : v == 2 ? 9 : 0; }

namespace fast {
// Which loop reads the current block.
enum class Form { alternating, runs };
}  // namespace fast

struct DecoderCore {
    DecoderCore();

    // --- Input and output of the entry being decoded ---------------------------
    DecoderInput* input = nullptr;
    DecoderSink* sink = nullptr;
    const char* password_cursor = "";  // inside input->password
    std::int64_t original_size = 0;
    // What stopped the decoding: bad data found inside a step, or the
    // sink's failure or interruption.  `done` while all goes on.
    DecodeResult fault = DecodeResult::done;

    DecodeResult decode_entry(DecoderInput& in, std::int64_t size, DecoderSink& out);

    // --- Bit input (bit_input.cpp) -------------------------------------------------
    std::uint16_t bit_buffer = 0;  // the next 16 bits; bit 15 comes first
    std::uint8_t held_byte = 0;    // bits taken but not yet in bit_buffer, at the top
    unsigned held_bits = 0;        // 0..8
    unsigned bytes_past_data = 0;  // zero bytes supplied after the entry's data

    void start_bit_input();
    void fill_bits(unsigned n);     // n = 0..17
    unsigned get_bits(unsigned n);  // n = 0..16
    unsigned char next_data_byte();
    unsigned char ungarble_byte(unsigned char byte);
    // The input holds 16 + h bits beyond those consumed (h = 0 to 7, whole
    // bytes taken), so more bits have been consumed than the entry's data
    // holds exactly when a third byte past it has been supplied.
    bool bits_ran_out() const { return bytes_past_data > 2; }
    bool begin_wide_input(WideBitInput& w);  // false for a garbled entry
    void end_wide_input(const WideBitInput& w);

    // --- Code tables (code_tables.cpp) ---------------------------------------------
    std::uint8_t litlen_lengths[LITLEN_SYMBOLS];
    std::uint16_t litlen_table[1u << LITLEN_TABLE_BITS];
    std::uint8_t small_lengths[PRECODE_SYMBOLS];
    std::uint16_t small_table[1u << SMALL_TABLE_BITS];
    std::uint16_t node_left[TREE_NODES];
    std::uint16_t node_right[TREE_NODES];
    CodeOrder litlen_order;
    CodeOrder small_order;  // the last small code read: after a block header, the distance code's

    // Each step that meets bad data sets `fault` to bad_data and returns at
    // once (a symbol of 0, nothing consumed).
    void read_small_lengths(unsigned nn, unsigned nbit, int special_index);
    void read_litlen_lengths();
    void build_code_table(unsigned symbol_count, const std::uint8_t* lengths, unsigned table_bits,
                          std::uint16_t* table, unsigned table_size, CodeOrder& order);
    unsigned lookup_symbol(const std::uint16_t* table, unsigned table_bits, unsigned symbol_count,
                           const std::uint8_t* lengths);
    void bad_data() { fault = DecodeResult::bad_data; }
    // Reads literal/length lengths from index i towards n through the 64-bit
    // input, as far as the input at hand and the entry allow; returns where
    // it stopped (fast_lengths.cpp).
    unsigned read_litlen_lengths_wide(unsigned i, unsigned n, LengthSets& sets);

    // The walk below a table entry that names tree node `node`, on the top
    // 16 bits of the stream: the bits below the table's own choose the
    // branches, level by level.  A code is at most 16 bits long, so -1 when
    // they run out before a symbol is reached (bad data).
    int walk_code_tree(unsigned node, unsigned top16, unsigned table_bits, unsigned symbol_count) const {
        unsigned s = node;
        unsigned mask = 1u << (15 - table_bits);
        do {
            if (mask == 0) return -1;
            s = (top16 & mask) != 0 ? node_right[s] : node_left[s];
            mask >>= 1;
        } while (s >= symbol_count);
        return static_cast<int>(s);
    }
    // The symbol whose code begins the 16 bits `top16`, or -1.
    int find_symbol(const std::uint16_t* table, unsigned table_bits, unsigned symbol_count, unsigned top16) const {
        unsigned s = table[top16 >> (16 - table_bits)];
        return s < symbol_count ? static_cast<int>(s) : walk_code_tree(s, top16, table_bits, symbol_count);
    }

    // --- Window decoder (window_decoder.cpp) -------------------------------------
    // To the decoder the window is a ring of the last WINDOW_SIZE bytes.  It
    // lives on a tape of rounds: `window` points at the round being written,
    // and the round before it lies right before it, so that a match finds
    // its source the same distance back whether it starts in this round or
    // the previous one, or runs from one into the other; and bytes written
    // ahead of the output land on a round that no match reaches any more.
    // While the decoder writes at position p, position q of the ring is
    // window[q] for q < p and window[q - WINDOW_SIZE] from p on.  Between
    // entries `window` holds the whole ring.
    unsigned char window_tape[WINDOW_TAPE_SIZE];
    unsigned char* window = window_tape + WINDOW_SIZE;
    unsigned out_pos = 0;
    std::int64_t produced = 0;
    std::uint16_t block_symbols_left = 0;
    // Watching for matches before the entry's first byte: only possible
    // while the entry's first window is written (`first_round`).
    bool watch_reach_back = false;
    bool first_round = false;
    bool reached_back = false;

    void clear_window();
    void start_decoder();
    unsigned decode_litlen();
    unsigned decode_distance();
    // Copies a match of `length` bytes from `distance` + 1 bytes back, byte
    // by byte, flushing the window whenever it fills.
    void copy_match(unsigned length, unsigned distance);
    bool decode_symbol();
    void next_round(unsigned carried);
    void flush_window(unsigned carried = 0);
    void flush_overrun();
    void settle_window();
    void put_byte(unsigned char byte) {
        window[out_pos] = byte;
        if (++out_pos == WINDOW_SIZE) flush_window();
    }
    // Hands `length` bytes of the window to the sink, unless the decoding
    // has stopped; asks the sink first whether to stop.
    void write_block(unsigned length);

    // --- Fast path (fast_*.cpp) ------------------------------------------------------
    std::uint32_t litlen_entries[1u << LITLEN_TABLE_BITS];
    std::uint32_t distance_entries[1u << SMALL_TABLE_BITS];
    std::uint32_t distance_parts[1u << SMALL_TABLE_BITS];
    unsigned literal_count[MAX_CODE_LENGTH + 1];
    fast::Form block_form = fast::Form::alternating;
    bool use_bmi2 = processor_has_bmi2();

    // Builds the fast path's tables from the code tables of the block just
    // read; called after every block header.
    void make_fast_tables();
    // Decodes symbols of the current block for as long as no edge is near
    // (the end of the input at hand or of the entry's bytes, of the window,
    // of the block or of the entry) and no symbol needs the plain path's
    // report, and leaves the bit input, the window and every count exactly
    // as the plain path would.  False when it decoded nothing.  For entries
    // that are not garbled, with the fast tables of the current block.
    bool decode_fast();
};

}  // namespace zuk::format
