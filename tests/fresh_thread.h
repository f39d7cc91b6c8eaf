// Runs a function on a new thread and waits for it: the module's random
// generator is per thread and starts from state 1 on a thread that never
// opened an instance, so renders made this way are repeatable.
#pragma once

#include <functional>

#if defined(_WIN32)
#include <windows.h>
#else
#include <thread>
#endif

namespace zelk::test {

// False when no thread could be started.
#if defined(_WIN32)
inline DWORD WINAPI runFunction(LPVOID argument) {
    (*static_cast<const std::function<void()>*>(argument))();
    return 0;
}
#endif

inline bool runOnFreshThread(const std::function<void()>& work) {
#if defined(_WIN32)
    // MinGW's win32 thread model has no std::thread.
    HANDLE thread =
        CreateThread(nullptr, 0, runFunction, const_cast<std::function<void()>*>(&work), 0, nullptr);
    if (!thread) return false;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
#else
    std::thread(work).join();
#endif
    return true;
}

}  // namespace zelk::test
