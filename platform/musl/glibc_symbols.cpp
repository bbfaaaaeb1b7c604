// What libraries built against glibc (Debian's static libsodium.a, for the
// security envelope) ask of the C library beyond what musl has.  Compiled
// only into the module built with musl; the linker drops each definition
// nothing calls.

#include <cstddef>
#include <cstdlib>
#include <cstring>

// explicit_bzero with the size of the object as the compiler knew it, as
// glibc's _FORTIFY_SOURCE calls it: a length beyond that size is an overflow
// caught, and the program stops.
extern "C" void __explicit_bzero_chk(void* destination, std::size_t length, std::size_t destination_size) {
    if (length > destination_size) std::abort();
    explicit_bzero(destination, length);
}
