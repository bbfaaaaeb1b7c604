/*
 * Defines the shared header state that `read_header` fills and `skip_entry_data` reads.
 */
#include "archive/header.h"

HeaderRecord CurrentHeader;
std::uint16_t archive_secured;
std::uint32_t envelope_position;
