// From cells to the bytes that put them on a screen.

#pragma once

#include <string>

#include "term/buffer.h"

namespace tovak::term {

// Appends what turns a screen that shows `shown` into one that shows `next`: nothing when they are
// the same. Both have one size. The terminal's own colours are in force afterwards. Attributes in
// `unshown` are never sent.
void encode_changes(const Buffer& shown, const Buffer& next, std::string& out,
                    Attributes unshown = 0);

}  // namespace tovak::term
