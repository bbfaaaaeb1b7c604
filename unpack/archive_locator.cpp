#include "unpack/archive_locator.h"

#include <cerrno>

namespace unpack {

namespace {

bool read_input_at(void* context, std::uint64_t position, unsigned char* out, std::size_t size) {
    InputFile& in = *static_cast<InputFile*>(context);
    return in.seek(position) && in.read_exact(out, size);
}

LocateFault read_fault(const InputFile& in) {
    if (in.error() == ESPIPE) return LocateFault::cannot_seek;
    return in.error() == 0 ? LocateFault::truncated : LocateFault::read_error;
}

}  // namespace

Located locate_archive(InputFile& in) {
    unsigned char magic[4];
    if (!in.seek(0)) return {read_fault(in)};
    const std::size_t got = in.read(magic, sizeof magic);
    if (got < 4) return {got == 0 && in.error() ? LocateFault::read_error : LocateFault::not_archive};

    const zuk::format::ArchiveLocation l = zuk::format::locate_archive({read_input_at, &in});
    switch (l.stop) {
    case zuk::format::LocateStop::found:
        in.seek(l.archive_start);
        return {LocateFault::none, l.container, l.image_end, l.archive_start};
    case zuk::format::LocateStop::image_short: return {read_fault(in)};
    case zuk::format::LocateStop::scan_short:
        if (in.error() == ESPIPE) return {LocateFault::cannot_seek};
        return {in.error() ? LocateFault::read_error : LocateFault::not_archive};
    case zuk::format::LocateStop::not_archive: break;
    }
    return {LocateFault::not_archive};
}

}  // namespace unpack
