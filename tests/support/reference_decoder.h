// A deliberately plain decoder for the compressed entry format, written for
// clarity rather than speed, so that the module's decoder and the encoder can
// both be checked against it byte for byte and position for position.
//
// It models the whole data path of one compressed entry: the lazy bit input
// with its 16-bit look-ahead, the count of compressed bytes left, the bytes of
// 255 past the physical end and of 0 once the count is used up (a symbol that
// needs those bits ends the entry as damaged), ungarbling of
// every byte taken, the canonical code tables with their two consistency
// checks, and the 26624-byte window with its flushes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace reference {

struct Result {
    std::vector<std::uint8_t> output;        // every byte sent to the output sink, in order
    std::vector<std::uint32_t> block_writes; // the length of each output block
    std::vector<std::int32_t> progress;      // each progress value: 0 at the start, then one per full window
    std::int32_t compressed_size_left = 0;   // the entry's count of compressed bytes not taken
    std::size_t bytes_taken = 0;             // bytes actually read from the input buffer
    std::size_t bits_consumed = 0;           // bits consumed, not counting the 16-bit look-ahead
    bool bad_data = false;      // the code table builder found inconsistent lengths
    bool out_of_range = false;  // a value no table or window can hold stopped the decoding
    bool ran_out = false;       // a symbol needed bits past the entry's data: not produced, the
                                // entry ends there (what the window holds is written)
    std::string problem;        // what stopped the decoding, empty when nothing did
    std::uint32_t blocks = 0;   // block headers read
};

// Decodes one entry whose stored bytes are data[0..size).  `compressed_size`
// and `original_size` are the header's signed counts; a non-empty password
// means the entry is garbled with it and `modifier`.
Result decode(const std::uint8_t* data, std::size_t size, std::int32_t compressed_size,
              std::int32_t original_size, const std::string& password = {}, std::uint8_t modifier = 0);

inline Result decode(const std::vector<std::uint8_t>& data, std::int32_t original_size,
                     const std::string& password = {}, std::uint8_t modifier = 0) {
    return decode(data.data(), data.size(), static_cast<std::int32_t>(data.size()), original_size, password,
                  modifier);
}

// One block header as the decoder read it: the symbol count field and the
// three codes' lengths (all zero for a code given in the single-symbol form,
// whose symbol is then in *_single).
struct BlockInfo {
    std::uint16_t count_field = 0;
    std::vector<std::uint8_t> precode_lengths;
    std::vector<std::uint8_t> litlen_lengths;
    std::vector<std::uint8_t> distance_lengths;
    int precode_single = -1;
    int litlen_single = -1;
    int distance_single = -1;
};

// Decodes like `decode` and also records every block header and the
// distances of all matches, for tests that check what a stream contains.
struct TracedMatch {
    std::uint32_t position;  // bytes produced before the match
    std::uint32_t length;
    std::uint32_t distance;  // as coded: the copy starts distance + 1 bytes back
};
struct Trace {
    std::vector<BlockInfo> blocks;
    std::vector<TracedMatch> matches;
    std::uint64_t literals = 0;
};
Result decode_traced(const std::uint8_t* data, std::size_t size, std::int32_t compressed_size,
                     std::int32_t original_size, const std::string& password, std::uint8_t modifier,
                     Trace* trace);

}  // namespace reference
