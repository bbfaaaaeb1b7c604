#include "unpack/compressed_data.h"

namespace unpack {

// The format core's decoder is not part of this build yet: compressed
// entries are reported as such and the run goes on with the next entry.
DataOutcome decode_compressed(InputFile&, const ZukHeader&, Ungarbler&, DataSink&) {
    return DataOutcome::unsupported;
}

}  // namespace unpack
