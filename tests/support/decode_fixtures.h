// In-memory fixtures for the entry data path and the decoder: an entry's
// stored bytes as the module's `archive_file` with `CurrentHeader` filled
// in, or as the decoder core's input handed out in pieces as a stream's
// buffer would be; and a sink that records what the decoder gives it.
// Nothing here writes a file, starts a process or sleeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "zuk/format/decoder.h"

namespace test_support {

// Clears what the data path reads besides the entry: no switches, no
// password, no output file, no errors counted, the CRC table made, the window
// zeroed, percentages off (-i).
void reset_decode_state();

// Sets Options.password (with -g) for the rest of the test; "" for none.
void set_password(const std::string& password);

struct EntrySpec {
    zuk::Bytes stored;                  // the entry's data as stored
    zuk::Bytes after;                   // bytes behind the data (say, the next header)
    std::int32_t compressed_size = -1;  // -1: the size of `stored`
    std::int32_t original_size = 0;
    std::uint32_t file_crc = 0;
    unsigned method = 1;
    unsigned file_type = 0;
    unsigned host_os = 0;
    bool garbled = false;
    std::uint8_t modifier = 0;
    std::string name = "FILE.BIN";
};

// `stored` then `after` in memory as `archive_file` (all in its buffer, no
// file behind it), at the entry's first byte; `CurrentHeader` describes the
// entry.
class OpenedEntry {
public:
    explicit OpenedEntry(const EntrySpec& spec);
    ~OpenedEntry();
    OpenedEntry(const OpenedEntry&) = delete;
    OpenedEntry& operator=(const OpenedEntry&) = delete;

    std::int64_t position() const;  // of `archive_file`

private:
    zuk::Bytes bytes_;
};

// `stored` then `after` as the decoder core's input, handed out `piece`
// bytes at a time (the last piece shorter), with the entry's compressed
// size as the count of bytes left, its garbling, and the password of
// set_password.
class MemoryInput {
public:
    explicit MemoryInput(const EntrySpec& spec, std::size_t piece = 8192);
    MemoryInput(const MemoryInput&) = delete;
    MemoryInput& operator=(const MemoryInput&) = delete;

    zuk::format::DecoderInput& input() { return in_; }
    std::int64_t position() const;  // bytes taken

private:
    static bool refill(zuk::format::DecoderInput& in);
    zuk::Bytes bytes_;
    std::size_t piece_;
    std::size_t handed_ = 0;  // bytes handed out so far
    zuk::format::DecoderInput in_;
};

// Every block and report the decoder gives, in order; a write fails from
// the `fail_write`-th on (counting from 1), and the sink asks to stop
// before the `interrupt_before`-th write.
class RecordingSink final : public zuk::format::DecoderSink {
public:
    zuk::Bytes output;
    std::vector<long> reports;        // each progress report's bytes done
    std::vector<std::string> events;  // "progress N" and "write N", in order
    std::size_t fail_write = std::numeric_limits<std::size_t>::max();
    std::size_t interrupt_before = std::numeric_limits<std::size_t>::max();

    bool write(const unsigned char* data, std::size_t length) override;
    void progress_report(std::int32_t produced);
    void progress(std::int64_t produced, std::int64_t) override { progress_report(produced); }
    bool interrupted() override { return writes_ + 1 >= interrupt_before; }

private:
    std::size_t writes_ = 0;
};

// The module's decoder core on one entry from memory.
struct Decoded {
    zuk::format::DecodeResult result = zuk::format::DecodeResult::done;
    zuk::Bytes output;             // every byte the sink received, in order
    std::uint32_t crc = 0;         // of those bytes
    std::vector<long> progress;    // each report's bytes done
    std::vector<std::string> events;  // the sink's "progress N" and "write N", in order
    std::int32_t compressed_left = 0;
    std::int64_t position = 0;     // bytes taken from the input
    unsigned out_pos = 0;          // the window position after the last symbol
};
Decoded decode_from_memory(const EntrySpec& spec, std::size_t piece = 8192);

// The format's public decoder on one entry from memory, as any program runs
// it: `decoder` keeps its window from the entries it decoded before; a
// garbled entry is ungarbled with `password`.  (`out_pos` is left 0: the
// window's position is the core's own.)
Decoded decode_with(zuk::format::Decoder& decoder, const EntrySpec& spec, const char* password = "",
                    std::size_t piece = 8192);

}  // namespace test_support
