#include "cli/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace cli {

ClosedStreams reserve_standard_streams() {
    ClosedStreams closed;
    bool* flags[3] = {&closed.input, &closed.output, &closed.error};
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        *flags[fd] = true;
        // The lower numbers are open by now, so the open takes this one;
        // without /dev/null the root directory holds the place as well.
        int opened = ::open("/dev/null", O_RDONLY);
        if (opened < 0) opened = ::open("/", O_RDONLY | O_DIRECTORY);
        if (opened != fd) ::_exit(1);
    }
    return closed;
}

}  // namespace cli
