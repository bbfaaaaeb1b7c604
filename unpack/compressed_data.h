// Compressed entries: the window decoder of the format core behind the
// tool's data path.
#pragma once

#include "unpack/entry_data.h"

namespace zuk::format {
class Decoder;
}

namespace unpack {

// The run's decoder, whose window carries over from entry to entry.
zuk::format::Decoder& shared_decoder();

// Whether read_entry_data() runs the decoder for this entry (and so moves
// its window on): a compressed entry of sizes the format can decode.
bool decoder_takes(const ZukHeader& header);

// Decodes the entry's `compressed_size` bytes from the input (ungarbled
// first with `password` when the entry is garbled), sending
// `original_size` bytes to `sink`.
DataOutcome decode_compressed(InputFile& in, const ZukHeader& header, const std::string& password, DataSink& sink,
                              zuk::format::Decoder& decoder);

}  // namespace unpack
