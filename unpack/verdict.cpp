/*
 * Turns the outcome of decoding an entry into the message for the user, an empty string meaning
 * success.
 */
#include "unpack/verdict.h"

#include "cli/system_error.h"

namespace unpack {

std::string data_problem(const DataResult& r, const ZukHeader& h, const InputFile& in, int sink_error) {
    // Damage and a wrong password look the same; for a garbled entry the
    // password is the likelier cause.
    const char* damaged = h.garbled() ? "wrong password or damaged data" : "damaged data";
    switch (r.outcome) {
    case DataOutcome::done:
        // A directory skips the size comparison but not the CRC-32 one; a size mismatch is
        // reported first, whatever the CRC-32 says.
        if (!h.is_directory() && r.produced != h.original_size)
            return std::string(damaged) + " (size differs from the header's)";
        if (r.crc != h.file_crc) return std::string(damaged) + " (CRC-32 mismatch)";
        return "";
    case DataOutcome::bad_data: return damaged;
    case DataOutcome::truncated: return "the archive ends inside this entry's data";
    case DataOutcome::read_error: return cli::system_error_text(in.error());
    // A caller without an error code passes 0, as stdout_entry does, and gets the general text.
    case DataOutcome::sink_failed: return sink_error ? cli::system_error_text(sink_error) : "write failed";
    case DataOutcome::unsupported: return "sizes of 2 GiB or more are beyond what the format can decode";
    }
    return "";
}

}  // namespace unpack
