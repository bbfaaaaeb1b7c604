// Turning one entry's stored bytes into the file's bytes: the stored copy
// or the window decoder, ungarbling, the CRC-32 of what was produced.  This
// is the one place where the tool meets the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "unpack/input_file.h"
#include "unpack/zuk_header.h"

namespace zuk::format {
class Decoder;
}

namespace unpack {

// Where the decoded bytes go, block by block.  False stops the entry
// (a write failed, or the run was interrupted).
class DataSink {
public:
    virtual ~DataSink() = default;
    virtual bool write(const unsigned char* data, std::size_t size) = 0;
};

enum class DataOutcome {
    done,          // every byte produced; compare `crc` with the header's
    bad_data,      // the compressed data can't be decoded
    truncated,     // the input ended inside the entry's data
    read_error,
    sink_failed,
    unsupported,   // sizes the format counts in signed 32 bits can't hold
};

struct DataResult {
    DataOutcome outcome = DataOutcome::done;
    std::uint32_t crc = 0;          // CRC-32 of the bytes produced, in stored form
    std::uint64_t produced = 0;
};

// Reads the entry's data from the input's current position (the first data
// byte) and sends what it decodes to `sink`.  `password` is used for a
// garbled entry (empty: the entry is read as if not garbled).  The input may
// stand anywhere inside or behind the entry's data afterwards.
// `decoder` (for compressed entries): the run's shared one when null.
DataResult read_entry_data(InputFile& in, const ZukHeader& header, const std::string& password, DataSink& sink,
                           zuk::format::Decoder* decoder = nullptr);

// The garbling rule: byte n of an entry's data is XORed with (modifier +
// password byte n mod L) mod 256.
class Ungarbler {
public:
    Ungarbler(const std::string& password, std::uint8_t modifier);
    bool active() const { return !keys_.empty(); }
    void apply(unsigned char* data, std::size_t size);

private:
    std::string keys_;
    std::size_t next_ = 0;
};

}  // namespace unpack
