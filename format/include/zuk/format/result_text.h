// The texts of the format core's results, for the messages of programs: one
// short English phrase for each value of each result enum, all in one table
// (format/result_text.cpp).  A value outside its enum reads "unknown result".
#pragma once

#include "zuk/format/container.h"
#include "zuk/format/decoder.h"
#include "zuk/format/header.h"
#include "zuk/format/security_envelope.h"
#include "zuk/format/stored_names.h"

namespace zuk::format {

const char* decode_result_text(DecodeResult result);
const char* header_fault_text(HeaderFault fault);
const char* path_fault_text(PathFault fault);
const char* envelope_fault_text(EnvelopeFault fault);
const char* locate_stop_text(LocateStop stop);

}  // namespace zuk::format
