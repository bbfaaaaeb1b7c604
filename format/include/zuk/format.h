// The ZUK format core, all of its public headers in one (namespace
// zuk::format): the header frame and its fields, CRC-32, DOS time stamps,
// headers from bytes, stored names, the extensions of the main and file
// headers, and the decoder of compressed entries.  It reads no file and
// prints nothing: bytes and values in, values and results out.
#pragma once

#include "zuk/format/bytes.h"
#include "zuk/format/container.h"
#include "zuk/format/crc32.h"
#include "zuk/format/crc32_combine.h"
#include "zuk/format/decoder.h"
#include "zuk/format/dos_time.h"
#include "zuk/format/garble.h"
#include "zuk/format/header.h"
#include "zuk/format/layout.h"
#include "zuk/format/result_text.h"
#include "zuk/format/security_envelope.h"
#include "zuk/format/setup_command.h"
#include "zuk/format/stored_names.h"
#include "zuk/format/unix_metadata.h"
