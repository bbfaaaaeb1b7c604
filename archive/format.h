// The ZUK archive format as the module names it: the format's own facts
// (zuk/format/layout.h, zuk/format/dos_time.h) under the names the module's parts
// share.  The module's layers above take them from here, not from format/.
#pragma once

#include <cstdint>

#include "zuk/format/dos_time.h"
#include "zuk/format/layout.h"

using zuk::format::HEADER_ID;
using zuk::format::MAX_HEADER_SIZE;
using zuk::format::SCAN_LIMIT;

using zuk::format::FLAG_GARBLED;
using zuk::format::FLAG_SECURED;
using zuk::format::FLAG_SLASH_PATHS;

using zuk::format::METHOD_STORED;

using zuk::format::TYPE_BINARY;
using zuk::format::TYPE_DIRECTORY;
using zuk::format::TYPE_MAIN_HEADER;
using zuk::format::TYPE_TEXT;

using zuk::format::HOST_AMIGA;
using zuk::format::HOST_MACOS;
using zuk::format::HOST_MSDOS;
using zuk::format::HOST_NAME_COUNT;
using zuk::format::HOST_PRIMOS;
using zuk::format::HOST_UNIX;
using zuk::format::host_os_name;

using zuk::format::FIXED_FIELDS_SIZE;
using zuk::format::STANDARD_FIRST_HEADER_SIZE;

// The DOS time stamp, both ways; local time is the platform's.
using zuk::format::DosDateTime;
using zuk::format::dos_time_clamped;
using zuk::format::dos_time_fields;
using zuk::format::dos_time_stamp;
