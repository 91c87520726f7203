// The names of the temporary files of a job, all in the job's temporary directory: run file n is
// "$Mirdax<n>.tmp", and the merged result waits as "$Mirdax.tmp" until it is placed.
#pragma once

inline constexpr const char* kRunFilePrefix = "$Mirdax";
inline constexpr const char* kRunFileSuffix = ".tmp";
inline constexpr const char* kFinalTempName = "$Mirdax.tmp";
