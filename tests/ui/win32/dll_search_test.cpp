// The program's DLL search at start: after the restriction, a DLL in the
// program's own folder is no longer loaded by name; DLLs of the system
// folder still are. The planted DLL lies beside this test program.
#include <gtest/gtest.h>

#include "ui/win32/win32_dll_search.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

// LoadLibraryW's error for a name not found where it looks (126), 0 when found.
DWORD loadError(const wchar_t *name)
{
    SetLastError(0);
    HMODULE module = LoadLibraryW(name);
    const DWORD error = module ? 0 : GetLastError();
    if (module)
        FreeLibrary(module);
    return error;
}

}  // namespace

TEST(DllSearch, TheProgramsFolderIsLeftOutOnceRestricted)
{
    // The planted DLL is found by name from the program's folder at first
    // (it refuses to load: "initialisation failed", not "not found").
    ASSERT_EQ(GetModuleHandleW(L"usbe_planted.dll"), nullptr);
    ASSERT_EQ(loadError(L"usbe_planted.dll"), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));

    ASSERT_EQ(win32ui::restrictDllSearchToSystemFolder(), win32ui::DllSearch::SystemFolderOnly);

    EXPECT_EQ(loadError(L"usbe_planted.dll"), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // Not loaded before in this process, from the system folder.
    ASSERT_EQ(GetModuleHandleW(L"wintrust.dll"), nullptr);
    EXPECT_EQ(loadError(L"wintrust.dll"), 0u);
}
