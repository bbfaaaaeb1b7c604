// Whether an entry's data came out right, and if not, what to tell the user.
#pragma once

#include <string>

#include "unpack/entry_data.h"
#include "unpack/input_file.h"
#include "unpack/zuk_header.h"

namespace unpack {

// "" when every byte was produced and the CRC-32 matches.
std::string data_problem(const DataResult& r, const ZukHeader& h, const InputFile& in, int sink_error);

}  // namespace unpack
