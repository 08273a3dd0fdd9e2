#pragma once

#include "term/terminal.h"
#include "tolvi/src/app/app.h"

namespace tovak::tolvi {

// Turn after turn: applies messages, draws, routes input. Returns when the application asks to
// quit, or the terminal fails.
Result<> run(term::Terminal& terminal, App& app);

}  // namespace tovak::tolvi
