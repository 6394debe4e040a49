#include "ui/win32/win32_dll_search.h"

#include "ui/win32/win32_error.h"

namespace win32ui {

DllSearch restrictDllSearchToSystemFolder()
{
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI *)(DWORD);
    // kernel32 is loaded in every process; asking for it loads nothing.
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const FARPROC address =
        kernel32 ? GetProcAddress(kernel32, "SetDefaultDllDirectories") : nullptr;
    if (!address)
        return DllSearch::Unchanged;
    const auto setDefaultDllDirectories =
        reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void (*)()>(address));
    if (!setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32))
        throw win32Failure("SetDefaultDllDirectories");
    return DllSearch::SystemFolderOnly;
}

}  // namespace win32ui
