// The one `Options` of the run, in the state the run relies on before the
// first argument is classified.
#include "state/options.h"

// Every flag 0, no switch character yet, no password and no target directory.
namespace {
constexpr OptionsRecord initial_options() {
    OptionsRecord record{};
    record.password = "";
    record.target_dir = "";
    return record;
}
}  // namespace
constinit OptionsRecord Options = initial_options();
