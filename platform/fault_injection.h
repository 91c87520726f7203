// A seam for tests: makes the Nth file operation (or thread start) of a kind fail with a chosen error number.
// Unused, it costs one load and a compare per operation.
#pragma once

// Thread is a task's try for a thread of the pool (TaskGroup's Spawn and TrySpawn): a fault there
// is a thread that cannot be taken or start.
// Reserve: a file's room set aside before it is written (File::Reserve).
enum class FaultPoint { Open, Create, Read, Write, Close, Rename, Remove, Thread, Reserve, Count };

// From now on, the nth operation (1-based) of that kind fails with errorNumber; 0 disarms.
void ArmFault(FaultPoint point, long nth, int errorNumber);
void DisarmFaults();
// How many operations of that kind have been counted since the seam was last armed.
long FaultCount(FaultPoint point);

// Called by the platform layer before each operation: the error number to fail with, or 0.
int InjectedFault(FaultPoint point);

// From now on, the nth operation of that kind and every later one fail with errorNumber, as on a
// file system that has filled up; DisarmFaults or ArmFault ends it.
void ArmFaultFrom(FaultPoint point, long nth, int errorNumber);

// From now on, hook runs before every operation of that kind, as a delay or a look at the files
// would there (a plain function: a test keeps what it needs in its own statics); DisarmFaults
// ends it.
using FaultHook = void (*)();
void SetFaultHook(FaultPoint point, FaultHook hook);

// From now on, start runs before and end after each task a TaskGroup hands to the pool, on the
// thread that runs it (a thread of the pool, or one waiting for the group): a test that notes what
// a thread did sees each task as if on a thread of its own; DisarmFaults ends it.
void SetTaskHooks(FaultHook start, FaultHook end);
// Called by the task group around such a task.
void NoteTaskStart();
void NoteTaskEnd();
