#include "unpack/unix_facts.h"

namespace unpack {

// The extension's parser is not part of this build yet; every entry is read
// by its MS-DOS fields.
UnixFacts unix_facts_of(const EntryRecord&) { return {}; }

}  // namespace unpack
