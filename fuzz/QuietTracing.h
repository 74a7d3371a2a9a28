#pragma once
// Tracing for a fuzz run: the logger lets no level through, so a trace line costs its level
// check and nothing reaches the console (formatting every per-chunk line would cost two thirds
// of the run; the trace formats are checked by the compiler). ACE's own log keeps only errors.
namespace fuzzing {

void quietTracing();

}  // namespace fuzzing
