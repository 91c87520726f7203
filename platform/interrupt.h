// Interrupts of the user (Ctrl-C, a terminal that goes away, a termination request): the handler
// only notes them; the program's loops look at the note and leave by raising EInterrupt, so that
// the run can remove its temporary files on the way out and then end by the same signal.
#pragma once

// Raised where a loop notices an interrupt. Not a std::exception on purpose: no handler that turns
// errors into false results may swallow it on its way to the entry.
struct EInterrupt {};

// Notes SIGINT, SIGTERM and SIGHUP (Ctrl-C, Ctrl-Break and console close on Windows) from now on.
// A second interrupt ends the program at once, without any cleaning up.
void InstallInterruptHandlers();
// True once an interrupt has come; cheap enough for every record.
bool InterruptRequested() noexcept;
// Raises EInterrupt when an interrupt has come.
void CheckInterrupt();
// Ends the process as the noted interrupt would have ended it without a handler.
[[noreturn]] void EndByInterrupt();

// For the platform's own handlers: notes that an interrupt has come.
void NoteInterrupt() noexcept;
