#include "zuk/format/stored_names.h"

namespace zuk::format {

void read_text_in_place(char* text, std::size_t size, std::uint8_t host_os) {
    for (std::size_t i = 0; i < size; ++i) text[i] = text_byte_as_read(text[i], host_os);
}

void read_name_in_place(char* name, std::size_t size, std::uint8_t host_os, std::uint8_t flags) {
    for (std::size_t i = 0; i < size; ++i) name[i] = name_byte_as_read(name[i], host_os, flags);
}

PathFault path_fault(std::string_view path) {
    if (!path.empty() && is_path_separator(path[0])) return PathFault::absolute;
    if (path.size() >= 2 && path[1] == ':') return PathFault::drive;
    std::size_t component = 0;
    for (std::size_t i = 0;; ++i) {
        if (i == path.size() || is_path_separator(path[i])) {
            // Compared by hand: the module's copy of this code links no C++
            // library, and substr's range check would pull in its exceptions.
            if (i - component == 2 && path[component] == '.' && path[component + 1] == '.') return PathFault::parent;
            if (i == path.size()) return PathFault::none;
            component = i + 1;
        }
    }
}

}  // namespace zuk::format
