/*
 * Copies a program's output to the file until it exits, collects its status, and leaves a pipe
 * that is still open to a background task.
 */
#include "backend/cmd/corrin/output_relay.h"

namespace tovak::corrin {

Result<os::ExitStatus> OutputRelay::Follow(const Context& ctx,
                                           std::shared_ptr<os::Process> process) {
  auto write = [this](std::string_view output) { (void)file_.Write(output); };
  TRY(process->DrainUntilExit(ctx, write));
  auto status = process->Wait();
  if (process->out()) {
    // Capturing process by value keeps it alive after Follow returns.
    tasks_.Go([process, write](const Context& task) { (void)process->Drain(task, write); });
  }
  return status;
}

}  // namespace tovak::corrin
