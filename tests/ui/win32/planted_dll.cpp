// A DLL planted beside a program: when a process loads it, it leaves the file
// "planted-dll-loaded" in its own folder and refuses to load. Given a system
// DLL's name, it shows whether a program takes that DLL from its own folder.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    while (length > 0 && path[length - 1] != L'\\')
        --length;
    const wchar_t marker[] = L"planted-dll-loaded";
    if (length + sizeof marker / sizeof marker[0] <= MAX_PATH) {
        lstrcpyW(path + length, marker);
        HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
    return FALSE;
}
