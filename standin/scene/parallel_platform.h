// The operating system's side of the thread team, one small function per platform
// (parallel_posix.cpp, parallel_windows.cpp); parallel.cpp holds the team on top of it.
#pragma once

namespace scene::thread_platform {

// The cores this process may run on (its affinity mask, so a program started with a core list
// counts only those); at least 1.
int UsableCores();

}  // namespace scene::thread_platform
