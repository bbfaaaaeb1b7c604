// The plain decoder.  Every step follows the format's rules one to one; the
// only additions are bounds on values that damaged data can carry out of the
// range of a table or of the window, which stop the decoding and are reported
// as `out_of_range`.
#include "tests/support/reference_decoder.h"

#include <array>
#include <memory>
#include <utility>

namespace reference {

namespace {

constexpr unsigned kWindowSize = 26624;
constexpr unsigned kLitlenSymbols = 510;
constexpr unsigned kPrecodeSymbols = 19;
constexpr unsigned kDistanceSymbols = 17;
constexpr unsigned kLitlenBits = 12;
constexpr unsigned kSmallBits = 8;
constexpr unsigned kNodes = 2 * kLitlenSymbols - 1;

// Thrown to leave the decoding loop when the data cannot be decoded further.
struct Stop {};

class Decoder {
public:
    Decoder(const std::uint8_t* data, std::size_t size, std::int32_t compressed_size, const std::string& password,
            std::uint8_t modifier, Result& result, Trace* trace)
        : data_(data), size_(size), password_(password), modifier_(modifier), r_(result), trace_(trace) {
        r_.compressed_size_left = compressed_size;
        data_bits_ = compressed_size > 0 ? 8 * static_cast<std::size_t>(compressed_size) : 0;
    }

    void run(std::int32_t original_size);

private:
    // ---- bit input -------------------------------------------------------
    // bits_ holds the next 16 bits of the stream, bit 15 first; held_ keeps
    // the unused bits of the last byte taken at its top end, held_count_ of
    // them.  A byte is taken only when more bits are asked for than are held.
    std::uint8_t next_byte() {
        std::uint8_t b = 0;
        if (r_.compressed_size_left > 0) {
            --r_.compressed_size_left;
            if (pos_ < size_) {
                b = data_[pos_++];
                r_.bytes_taken = pos_;
            } else {
                b = 255;  // the file ended early
            }
        }
        if (!password_.empty()) {
            b ^= static_cast<std::uint8_t>(modifier_ + static_cast<std::uint8_t>(password_[cursor_]));
            cursor_ = (cursor_ + 1) % password_.size();
        }
        return b;
    }

    void fill(unsigned n) {
        r_.bits_consumed += n;
        if (n > held_count_) {
            bits_ = static_cast<std::uint16_t>((bits_ << held_count_) | (held_ >> (8 - held_count_)));
            n -= held_count_;
            held_ = 0;
            held_count_ = 0;
            for (;;) {
                const std::uint8_t b = next_byte();
                if (n <= 8) {
                    held_ = b;
                    held_count_ = 8;
                    break;
                }
                bits_ = static_cast<std::uint16_t>((bits_ << 8) | b);
                n -= 8;
            }
        }
        if (n > 0) {
            bits_ = static_cast<std::uint16_t>((bits_ << n) | (held_ >> (8 - n)));
            held_ = static_cast<std::uint8_t>(held_ << n);
            held_count_ -= n;
        }
    }

    unsigned take(unsigned n) {
        const unsigned v = n == 0 ? 0 : static_cast<unsigned>(bits_ >> (16 - n));
        fill(n);
        return v;
    }

    // ---- code tables -----------------------------------------------------
    [[noreturn]] void out_of_range(const char* what) {
        r_.out_of_range = true;
        r_.problem = what;
        throw Stop{};
    }

    [[noreturn]] void bad_data(const char* what) {
        r_.bad_data = true;
        r_.problem = what;
        throw Stop{};
    }

    // Canonical code: codes of length 1 first, then length 2, ...; within a
    // length, in symbol order.  Codes up to `tbits` bits fill runs of table
    // entries; longer ones hang a binary tree off their table entry.
    //
    // A set without any length is an empty code: true, and the table is
    // left alone; decoding a symbol with it is bad data.  The sum of a set is
    // checked whole, so an over-full code whose sum is a multiple of 2^16
    // does not pass for a complete one.
    bool build(unsigned nsym, const std::uint8_t* len, unsigned tbits, std::uint16_t* table, unsigned tsize) {
        std::array<std::uint16_t, 18> count{};
        std::array<std::uint16_t, 18> start{};
        std::array<std::uint16_t, 17> weight{};
        for (unsigned s = 0; s < nsym; ++s)
            if (len[s] != 0) ++count[len[s]];
        std::uint32_t sum = 0;
        for (unsigned l = 1; l <= 16; ++l) sum += std::uint32_t{count[l]} << (16 - l);
        if (sum == 0) return true;
        if (sum != 1u << 16) bad_data("code lengths do not sum to a whole code");
        start[1] = 0;
        for (unsigned l = 1; l <= 16; ++l)
            start[l + 1] = static_cast<std::uint16_t>(start[l] + count[l] * (1u << (16 - l)));

        const unsigned jut = 16 - tbits;
        for (unsigned l = 1; l <= tbits; ++l) {
            start[l] = static_cast<std::uint16_t>(start[l] >> jut);
            weight[l] = static_cast<std::uint16_t>(1u << (tbits - l));
        }
        for (unsigned l = tbits + 1; l <= 16; ++l) weight[l] = static_cast<std::uint16_t>(1u << (16 - l));

        const unsigned k = static_cast<std::uint16_t>(start[tbits + 1] >> jut);
        if (k != 0)
            for (unsigned i = k; i < (1u << tbits); ++i) table[i] = 0;

        unsigned avail = nsym;
        const std::uint16_t mask = static_cast<std::uint16_t>(1u << (15 - tbits));
        for (unsigned s = 0; s < nsym; ++s) {
            const unsigned l = len[s];
            if (l == 0) continue;
            std::uint16_t code = start[l];
            const std::uint16_t next = static_cast<std::uint16_t>(code + weight[l]);
            start[l] = next;
            if (l <= tbits) {
                if (next > tsize) bad_data("a short code runs past the end of its table");
                for (unsigned i = code; i < next; ++i) table[i] = static_cast<std::uint16_t>(s);
            } else {
                std::uint16_t* slot = &table[code >> jut];
                for (unsigned step = 0; step < l - tbits; ++step) {
                    if (*slot == 0) {
                        if (avail >= kNodes) out_of_range("more tree nodes than the tree can hold");
                        left_[avail] = 0;
                        right_[avail] = 0;
                        *slot = static_cast<std::uint16_t>(avail++);
                    }
                    if (*slot >= kNodes) out_of_range("a table entry names a node outside the tree");
                    slot = (code & mask) ? &right_[*slot] : &left_[*slot];
                    code = static_cast<std::uint16_t>(code << 1);
                }
                *slot = static_cast<std::uint16_t>(s);
            }
        }
        return false;
    }

    unsigned lookup(const std::uint16_t* table, unsigned tbits, unsigned nsym, const std::uint8_t* len, bool empty) {
        if (empty) bad_data("a symbol decoded with an empty code");
        unsigned s = table[bits_ >> (16 - tbits)];
        unsigned mask = 1u << (15 - tbits);
        unsigned steps = 0;
        while (s >= nsym) {
            if (s >= kNodes || ++steps > kNodes) out_of_range("a tree walk leaves the tree");
            s = (bits_ & mask) ? right_[s] : left_[s];
            mask >>= 1;
        }
        fill(len[s]);
        return s;
    }

    // Small codes (pre-code, distance): a count, then per symbol 3 bits for a
    // length 0..6, or 111 followed by one more 1 bit per step above 7 and a
    // closing 0.  After the third pre-code length a 2-bit count of zero
    // lengths always follows.  A count of 0 gives a one-symbol code.
    void read_small(unsigned nn, unsigned nbit, int special, int* single) {
        const unsigned n = take(nbit);
        if (n == 0) {
            const unsigned v = take(nbit);
            for (unsigned i = 0; i < nn; ++i) small_len_[i] = 0;
            if (v >= nn) out_of_range("single small symbol out of range");
            for (auto& e : small_table_) e = static_cast<std::uint16_t>(v);
            small_empty_ = false;
            *single = static_cast<int>(v);
            return;
        }
        if (n > nn) out_of_range("more small lengths than symbols");
        *single = -1;
        unsigned i = 0;
        while (i < n) {
            unsigned v = bits_ >> 13;
            if (v == 7) {
                std::uint16_t m = 1u << 12;
                while (m != 0 && (bits_ & m)) {
                    ++v;
                    m >>= 1;
                }
            }
            fill(v < 7 ? 3 : v - 3);
            if (v > 16) out_of_range("small code length above 16");
            small_len_[i++] = static_cast<std::uint8_t>(v);
            if (static_cast<int>(i) == special) {
                const unsigned z = take(2);
                for (unsigned j = 0; j < z; ++j)
                    if (i < nn) small_len_[i++] = 0;
            }
        }
        for (; i < nn; ++i) small_len_[i] = 0;
        small_empty_ = build(nn, small_len_.data(), kSmallBits, small_table_.data(), 256);
    }

    void read_litlen(int* single) {
        const unsigned n = take(9);
        if (n == 0) {
            const unsigned v = take(9);
            for (auto& l : litlen_len_) l = 0;
            if (v >= kLitlenSymbols) out_of_range("single literal/length symbol out of range");
            for (auto& e : litlen_table_) e = static_cast<std::uint16_t>(v);
            litlen_empty_ = false;
            *single = static_cast<int>(v);
            return;
        }
        if (n > kLitlenSymbols) out_of_range("more literal/length lengths than symbols");
        *single = -1;
        unsigned i = 0;
        while (i < n) {
            const unsigned v = lookup(small_table_.data(), kSmallBits, kPrecodeSymbols, small_len_.data(), small_empty_);
            unsigned zeros = 0;
            if (v == 0) zeros = 1;
            else if (v == 1) zeros = take(4) + 3;
            else if (v == 2) zeros = take(9) + 20;
            if (zeros > 0) {
                if (i + zeros > kLitlenSymbols) out_of_range("zero run past the last symbol");
                for (unsigned j = 0; j < zeros; ++j) litlen_len_[i++] = 0;
            } else {
                litlen_len_[i++] = static_cast<std::uint8_t>(v - 2);
            }
        }
        for (; i < kLitlenSymbols; ++i) litlen_len_[i] = 0;
        litlen_empty_ = build(kLitlenSymbols, litlen_len_.data(), kLitlenBits, litlen_table_.data(), 4096);
    }

    unsigned next_symbol() {
        if (symbols_left_ == 0) {
            BlockInfo info;
            symbols_left_ = static_cast<std::uint16_t>(take(16));
            info.count_field = symbols_left_;
            read_small(kPrecodeSymbols, 5, 3, &info.precode_single);
            info.precode_lengths.assign(small_len_.begin(), small_len_.begin() + kPrecodeSymbols);
            read_litlen(&info.litlen_single);
            info.litlen_lengths.assign(litlen_len_.begin(), litlen_len_.end());
            read_small(kDistanceSymbols, 5, -1, &info.distance_single);
            info.distance_lengths.assign(small_len_.begin(), small_len_.begin() + kDistanceSymbols);
            ++r_.blocks;
            if (trace_) trace_->blocks.push_back(std::move(info));
        }
        --symbols_left_;
        return lookup(litlen_table_.data(), kLitlenBits, kLitlenSymbols, litlen_len_.data(), litlen_empty_);
    }

    unsigned next_distance() {
        const unsigned p = lookup(small_table_.data(), kSmallBits, kDistanceSymbols, small_len_.data(), small_empty_);
        if (p == 0) return 0;
        return (1u << (p - 1)) + take(p - 1);
    }

    // ---- window ------------------------------------------------------------
    void flush(unsigned n) {
        r_.output.insert(r_.output.end(), window_.begin(), window_.begin() + n);
        r_.block_writes.push_back(n);
    }

    void put(std::uint8_t b, std::int32_t produced) {
        window_[out_++] = b;
        if (out_ == kWindowSize) {
            out_ = 0;
            r_.progress.push_back(produced);
            flush(kWindowSize);
        }
    }

    // A symbol whose bits reach past the entry's data is not one of its
    // symbols: the data is damaged, and the entry ends before it.
    bool ran_out() const { return r_.bits_consumed > data_bits_; }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t data_bits_;
    std::size_t pos_ = 0;
    const std::string& password_;
    std::uint8_t modifier_;
    std::size_t cursor_ = 0;
    Result& r_;
    Trace* trace_;

    std::uint16_t bits_ = 0;
    std::uint8_t held_ = 0;
    unsigned held_count_ = 0;

    std::array<std::uint8_t, kLitlenSymbols> litlen_len_{};
    std::array<std::uint16_t, 4096> litlen_table_{};
    std::array<std::uint8_t, kPrecodeSymbols> small_len_{};
    std::array<std::uint16_t, 256> small_table_{};
    bool small_empty_ = false;   // the small table holds an empty code
    bool litlen_empty_ = false;  // the literal/length table holds an empty code
    std::array<std::uint16_t, kNodes> left_{};
    std::array<std::uint16_t, kNodes> right_{};
    std::uint16_t symbols_left_ = 0;

    std::array<std::uint8_t, kWindowSize> window_{};
    unsigned out_ = 0;
};

void Decoder::run(std::int32_t original_size) {
    // The first 16 bits are taken before anything is decoded, even for an
    // entry of no bytes.
    fill(16);
    r_.bits_consumed = 0;
    r_.progress.push_back(0);
    std::int32_t produced = 0;
    try {
        while (produced < original_size) {
            const unsigned s = next_symbol();
            if (s < 256) {
                if (ran_out()) break;
                ++produced;
                put(static_cast<std::uint8_t>(s), produced);
                if (trace_) ++trace_->literals;
                continue;
            }
            // A match: its whole length counts as produced before the copy,
            // and it is copied byte by byte from d + 1 bytes back, so a short
            // distance repeats what the match itself has just written.
            const unsigned length = s - 253;
            const unsigned d = next_distance();
            if (ran_out()) break;
            produced += static_cast<std::int32_t>(length);
            if (trace_)
                trace_->matches.push_back({static_cast<std::uint32_t>(produced) - length, length, d});
            if (d >= kWindowSize) out_of_range("distance beyond the window");
            int src = static_cast<int>(out_) - static_cast<int>(d) - 1;
            if (src < 0) src += kWindowSize;
            for (unsigned j = 0; j < length; ++j) {
                put(window_[static_cast<unsigned>(src)], produced);
                if (++src == static_cast<int>(kWindowSize)) src = 0;
            }
        }
    } catch (const Stop&) {
        return;
    }
    r_.ran_out = produced < original_size;
    if (out_ != 0) flush(out_);
}

}  // namespace

Result decode_traced(const std::uint8_t* data, std::size_t size, std::int32_t compressed_size,
                     std::int32_t original_size, const std::string& password, std::uint8_t modifier,
                     Trace* trace) {
    Result result;
    // The decoder's tables and window are large; keep them off the stack.
    auto decoder = std::make_unique<Decoder>(data, size, compressed_size, password, modifier, result, trace);
    decoder->run(original_size);
    return result;
}

Result decode(const std::uint8_t* data, std::size_t size, std::int32_t compressed_size, std::int32_t original_size,
              const std::string& password, std::uint8_t modifier) {
    return decode_traced(data, size, compressed_size, original_size, password, modifier, nullptr);
}

}  // namespace reference
