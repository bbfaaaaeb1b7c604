/*
 * Maps a host number to its name by table index, giving null past the end.
 */
#include "archive/format.h"

const char* host_os_name(unsigned host_os) {
    static const char* const names[HOST_NAME_COUNT] = {"MS-DOS", "PRIMOS", "UNIX", "AMIGA",
                                                       "MAC-OS"};
    return host_os < HOST_NAME_COUNT ? names[host_os] : nullptr;
}
