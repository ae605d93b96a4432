#pragma once
// Naming the program's own threads and putting a helper thread at normal priority.

namespace velotone {

// Gives the calling thread a name that ps, top and /proc show (cut to 15 bytes).
void NameThisThread(const char* Name) noexcept;

// Puts the calling thread on the normal time-sharing policy with no negative nice value, whatever
// it inherited from the thread that created it (a real-time render thread, say). Lowering a
// thread's priority needs no privilege, so this always succeeds where the system allows threads
// priorities at all.
void UseNormalPriority() noexcept;

} // namespace velotone
