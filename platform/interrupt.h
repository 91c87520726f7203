// Interrupts of the user (Ctrl-C, a terminal that goes away, a termination request): the handler
// only notes them; the program's loops look at the note and leave by raising EInterrupt, so that
// the run can remove its temporary files on the way out and then end by the same signal.
//
// A wait in the system (a pipe that takes no data, a FIFO without its other end, the help
// screen's read) is broken off too, also when the interrupt comes just before the wait begins:
// from the first interrupt on, the main thread is woken from any such wait at short intervals
// until the cleanup begins, and every wait loop looks at the note when it wakes.
#pragma once

// Raised where a loop notices an interrupt. Not a std::exception on purpose: no handler that turns
// errors into false results may swallow it on its way to the entry.
struct EInterrupt {};

// Notes SIGINT, SIGTERM and SIGHUP (Ctrl-C, Ctrl-Break and console close on Windows) from now on.
// Only the first interrupt counts: later ones are ignored while the run cleans up.
void InstallInterruptHandlers();
// True once an interrupt has come; cheap enough for every record.
bool InterruptRequested() noexcept;
// Raises EInterrupt when an interrupt has come.
void CheckInterrupt();
// Items a tight loop handles between two looks at the note: few enough that an interrupt is
// noticed within a millisecond, many enough that the looks cost nothing measurable (not tuned).
constexpr unsigned kInterruptStride = 4096;
// The cleanup after an interrupt begins: its own waits (the last console lines) are no longer
// broken off.
void EndInterruptWakeups() noexcept;
// Ends the process as the noted interrupt would have ended it without a handler.
[[noreturn]] void EndByInterrupt();
// Ends the process as a writer to a pipe without a reader ends where the system has such an end
// (POSIX: by SIGPIPE, without a message); returns where it has none (Windows).
void EndAsBrokenPipe();

// For threads other than the main one, first thing: interrupts and their wake-ups go to the main
// thread, whose waits they must break off.
void KeepInterruptsFromThisThread() noexcept;

// For the platform's own handlers: notes that an interrupt has come.
void NoteInterrupt() noexcept;
// For tests, which note interrupts of their own: forgets the note.
void ForgetInterrupt() noexcept;
