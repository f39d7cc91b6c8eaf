// The real-time guard on Windows: each listed import of the loaded module is
// pointed at a wrapper that counts the call and forwards it to the original.
// Calls inside a runtime linked into the module never pass its import table.
#include "tools/validate/realtime_guard.h"

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "tools/validate/realtime_counters.h"

namespace zelk::validate {
namespace {

// Each entry: calling convention, result, name, counter, parameters, arguments.
#define ZELK_WIN_HOOKS(X)                                                                                              \
    X(__cdecl, void*, malloc, allocations, (size_t n), (n))                                                            \
    X(__cdecl, void*, calloc, allocations, (size_t n, size_t s), (n, s))                                               \
    X(__cdecl, void*, realloc, allocations, (void* p, size_t n), (p, n))                                               \
    X(__cdecl, void, free, frees, (void* p), (p))                                                                      \
    X(__cdecl, void*, _aligned_malloc, allocations, (size_t n, size_t a), (n, a))                                      \
    X(__cdecl, void*, _aligned_realloc, allocations, (void* p, size_t n, size_t a), (p, n, a))                         \
    X(__cdecl, void, _aligned_free, frees, (void* p), (p))                                                             \
    X(WINAPI, LPVOID, HeapAlloc, allocations, (HANDLE h, DWORD f, SIZE_T n), (h, f, n))                                \
    X(WINAPI, LPVOID, HeapReAlloc, allocations, (HANDLE h, DWORD f, LPVOID p, SIZE_T n), (h, f, p, n))                 \
    X(WINAPI, BOOL, HeapFree, frees, (HANDLE h, DWORD f, LPVOID p), (h, f, p))                                         \
    X(WINAPI, LPVOID, VirtualAlloc, allocations, (LPVOID p, SIZE_T n, DWORD t, DWORD q), (p, n, t, q))                 \
    X(WINAPI, BOOL, VirtualFree, frees, (LPVOID p, SIZE_T n, DWORD t), (p, n, t))                                      \
    X(WINAPI, HLOCAL, LocalAlloc, allocations, (UINT f, SIZE_T n), (f, n))                                             \
    X(WINAPI, HLOCAL, LocalFree, frees, (HLOCAL p), (p))                                                               \
    X(WINAPI, HGLOBAL, GlobalAlloc, allocations, (UINT f, SIZE_T n), (f, n))                                           \
    X(WINAPI, HGLOBAL, GlobalFree, frees, (HGLOBAL p), (p))                                                            \
    X(WINAPI, void, EnterCriticalSection, locks, (LPCRITICAL_SECTION c), (c))                                          \
    X(WINAPI, BOOL, TryEnterCriticalSection, locks, (LPCRITICAL_SECTION c), (c))                                       \
    X(WINAPI, void, AcquireSRWLockExclusive, locks, (PSRWLOCK l), (l))                                                 \
    X(WINAPI, void, AcquireSRWLockShared, locks, (PSRWLOCK l), (l))                                                    \
    X(WINAPI, BOOL, SleepConditionVariableCS, locks, (PCONDITION_VARIABLE v, PCRITICAL_SECTION c, DWORD t), (v, c, t)) \
    X(WINAPI, BOOL, SleepConditionVariableSRW, locks, (PCONDITION_VARIABLE v, PSRWLOCK l, DWORD t, ULONG f),           \
      (v, l, t, f))                                                                                                    \
    X(WINAPI, DWORD, WaitForSingleObject, locks, (HANDLE h, DWORD t), (h, t))                                          \
    X(WINAPI, DWORD, WaitForSingleObjectEx, locks, (HANDLE h, DWORD t, BOOL a), (h, t, a))                             \
    X(WINAPI, DWORD, WaitForMultipleObjects, locks, (DWORD n, const HANDLE* h, BOOL all, DWORD t), (n, h, all, t))     \
    X(WINAPI, DWORD, WaitForMultipleObjectsEx, locks, (DWORD n, const HANDLE* h, BOOL all, DWORD t, BOOL a),           \
      (n, h, all, t, a))                                                                                               \
    X(WINAPI, void, Sleep, systemCalls, (DWORD t), (t))                                                                \
    X(WINAPI, DWORD, SleepEx, systemCalls, (DWORD t, BOOL a), (t, a))                                                  \
    X(WINAPI, BOOL, SwitchToThread, systemCalls, (), ())                                                               \
    X(WINAPI, HANDLE, CreateFileA, systemCalls,                                                                        \
      (LPCSTR n, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD c, DWORD f, HANDLE t), (n, a, s, sa, c, f, t))      \
    X(WINAPI, HANDLE, CreateFileW, systemCalls,                                                                        \
      (LPCWSTR n, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD c, DWORD f, HANDLE t), (n, a, s, sa, c, f, t))     \
    X(WINAPI, HANDLE, CreateFile2, systemCalls, (LPCWSTR n, DWORD a, DWORD s, DWORD c, void* x), (n, a, s, c, x))      \
    X(WINAPI, BOOL, ReadFile, systemCalls, (HANDLE h, LPVOID b, DWORD n, LPDWORD r, LPOVERLAPPED o), (h, b, n, r, o))  \
    X(WINAPI, BOOL, WriteFile, systemCalls, (HANDLE h, LPCVOID b, DWORD n, LPDWORD w, LPOVERLAPPED o),                 \
      (h, b, n, w, o))                                                                                                 \
    X(WINAPI, BOOL, CloseHandle, systemCalls, (HANDLE h), (h))                                                         \
    X(__cdecl, FILE*, fopen, systemCalls, (const char* n, const char* m), (n, m))                                      \
    X(__cdecl, int, fclose, systemCalls, (FILE * f), (f))                                                              \
    X(__cdecl, size_t, fread, systemCalls, (void* b, size_t s, size_t n, FILE* f), (b, s, n, f))                       \
    X(__cdecl, size_t, fwrite, systemCalls, (const void* b, size_t s, size_t n, FILE* f), (b, s, n, f))                \
    X(__cdecl, int, fputs, systemCalls, (const char* s, FILE* f), (s, f))                                              \
    X(__cdecl, int, fputc, systemCalls, (int c, FILE* f), (c, f))                                                      \
    X(__cdecl, int, puts, systemCalls, (const char* s), (s))                                                           \
    X(__cdecl, int, fflush, systemCalls, (FILE * f), (f))                                                              \
    X(__cdecl, int, vfprintf, systemCalls, (FILE * f, const char* s, va_list a), (f, s, a))                            \
    X(__cdecl, int, vprintf, systemCalls, (const char* s, va_list a), (s, a))                                          \
    X(__cdecl, int, _write, systemCalls, (int fd, const void* b, unsigned n), (fd, b, n))                              \
    X(__cdecl, int, _read, systemCalls, (int fd, void* b, unsigned n), (fd, b, n))

// The original of each import is kept when its slot is redirected, so that
// the wrapper never looks anything up while counted.
#define ZELK_WRAPPER(convention, result, name, counter, params, args) \
    using name##_function = result(convention*) params;             \
    name##_function real_##name = nullptr;                          \
    result convention hook_##name params {                          \
        note(counter, #name);                                       \
        return real_##name args;                                    \
    }
// Gives every listed import a function type, a pointer to the original and a wrapper: for malloc
// these are malloc_function, real_malloc and hook_malloc. The convention has to match the import's
// own, since on 32-bit x86 it decides who clears the arguments off the stack. The wrapper calls
// through its pointer without a null check, because redirect fills that pointer before it puts the
// wrapper in a slot.
ZELK_WIN_HOOKS(ZELK_WRAPPER)
#undef ZELK_WRAPPER

// The variadic printers forward to the va_list form that the same runtime
// exports beside them.
using printfForward = int(__cdecl*)(const char*, va_list);
using fprintfForward = int(__cdecl*)(FILE*, const char*, va_list);
// Null until redirect finds vprintf in the library that supplies the module's printf; the pointer
// below waits for vfprintf in the same way.
printfForward forward_printf = nullptr;
fprintfForward forward_fprintf = nullptr;

// The arguments after format cannot be passed on to another variadic function, so they travel as a
// va_list. The count or negative error of the original goes back to the module unchanged.
int __cdecl hook_printf(const char* format, ...) {
    note(systemCalls, "printf");
    va_list args;
    va_start(args, format);
    const int n = forward_printf(format, args);
    va_end(args);
    return n;
}

// The FILE belongs to the module's runtime, which is why vfprintf must come from the library that
// supplied fprintf and not from the validator's own.
int __cdecl hook_fprintf(FILE* file, const char* format, ...) {
    note(systemCalls, "fprintf");
    va_list args;
    va_start(args, format);
    const int n = forward_fprintf(file, format, args);
    va_end(args);
    return n;
}

// One row of the redirection table. Functions of different signatures share it, so both addresses
// are kept untyped, and each wrapper calls the original through its own typed pointer.
struct Hook {
    const char* name;
    void* wrapper;
    void** original;        // where the forwarding target is kept
    const char* forwardTo;  // null: the import itself; else this export of the same library
};

// Turns a function pointer of any signature into the untyped form that the table and the slots
// use; the null that GetProcAddress returns for a missing export stays null.
template <typename Function>
void* address(Function f) {
    return reinterpret_cast<void*>(f);
}

// Expands the same list as the wrappers did, so an import added there gets its wrapper and its row
// together.
#define ZELK_ENTRY(convention, result, name, counter, params, args) \
    {#name, address(&hook_##name), reinterpret_cast<void**>(&real_##name), nullptr},
// The null at the end of a list row means that the slot's present content is the original. The two
// printers name another export instead, as their wrappers need the va_list form.
const Hook kHooks[] = {
    ZELK_WIN_HOOKS(ZELK_ENTRY)
    {"printf", address(&hook_printf), reinterpret_cast<void**>(&forward_printf), "vprintf"},
    {"fprintf", address(&hook_fprintf), reinterpret_cast<void**>(&forward_fprintf), "vfprintf"},
};
#undef ZELK_ENTRY

// Stays false until at least one slot has been redirected, and is not cleared again.
std::atomic<bool> installed{false};

// Points one import slot at the hook's wrapper. A name that two runtimes
// supply is redirected only for the first: forwarding a free to another
// runtime's free would corrupt its heap.
bool redirect(const Hook& hook, IMAGE_THUNK_DATA* slot, HMODULE from) {
    void* const current = reinterpret_cast<void*>(slot->u1.Function);
    // Already done by an earlier pass, and counted as a success. Further down, the wrapper's own
    // address would be taken for the target, differ from the stored original and make the slot
    // look refused.
    if (current == hook.wrapper) return true;
    void* const target = hook.forwardTo ? (from ? address(GetProcAddress(from, hook.forwardTo)) : nullptr) : current;
    // Say a module imports free from two runtimes: the first slot sets real_free, the second finds
    // a different target and is left calling its own free, uncounted. A printf whose library
    // exports no vprintf is left alone in the same way.
    if (!target || (*hook.original && *hook.original != target)) return false;
    *hook.original = target;
    DWORD previous = 0;
    // Import slots are usually read-only once loading is done. The original is stored before the
    // slot changes, so no call can reach the wrapper while its pointer is null; if access is
    // refused, the slot goes on calling the original.
    if (!VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &previous)) return false;
    slot->u1.Function = reinterpret_cast<ULONG_PTR>(hook.wrapper);
    // Puts the page's former protection back. The last argument must not be null, so previous is
    // reused to receive a value that is not needed.
    VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, previous, &previous);
    return true;
}

const Hook* hookNamed(const char* name) {
    for (const Hook& h : kHooks)
        if (std::strcmp(h.name, name) == 0) return &h;
    return nullptr;
}

// Redirects every listed import of the module; the number redirected.
int redirectImports(HMODULE module) {
    // A module handle is the address where the image is mapped, and the offsets in its headers
    // count from there.
    auto* const base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return 0;
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0 || imports.Size == 0) return 0;
    int redirected = 0;
    // One descriptor per library the module imports from; a descriptor with no name ends the
    // array.
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name != 0; ++d) {
        if (d->OriginalFirstThunk == 0) continue;  // no names kept: nothing to match
        // The library is loaded already because the module depends on it, and this look-up adds no
        // reference to give back.
        const HMODULE from = GetModuleHandleA(reinterpret_cast<const char*>(base + d->Name));
        // Two parallel arrays: the names survive loading, while the slots now hold addresses. They
        // must advance together, or a wrapper would land in another function's slot.
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // Imported by number, so there is no name to look up.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            const Hook* hook = hookNamed(reinterpret_cast<const char*>(byName->Name));
            // With malloc, free and cos imported, two names match a hook, and the result is 2 if
            // both slots accept their wrapper.
            if (hook && redirect(*hook, slots, from)) ++redirected;
        }
    }
    return redirected;
}

}  // namespace

bool realtimeGuardAvailable() { return installed.load(); }

// The module has to be loaded by now, and calls it made before this point are not counted.
void installRealtimeGuard(const void* codeInModule) {
    HMODULE module = nullptr;
    // The first flag makes the second argument an address inside the module instead of a file
    // name; the other leaves the reference count alone, so no FreeLibrary is owed.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<const char*>(codeInModule), &module))
        return;
    // Without a redirected import the guard stays unavailable, since its zeros would say nothing
    // about the module.
    if (redirectImports(module) > 0) installed = true;
}

}  // namespace zelk::validate
