// Where Windows looks for the DLLs the program loads by name.
#pragma once

namespace win32ui {

enum class DllSearch {
    SystemFolderOnly,  // restricted
    Unchanged,         // Windows lacks the call (Windows 7 without KB2533623)
};

// Restricts the process's default DLL search to the system folder, so that
// DLLs loaded by name from now on (for example for the themed controls) are
// never taken from the program's own folder, which for an unpacked zip may be
// a downloads folder with anything in it. Call it first, before anything
// loads a DLL. SetDefaultDllDirectories is looked up at run time, so the
// program still starts where it is missing. Throws when the call is there
// but fails.
DllSearch restrictDllSearchToSystemFolder();

}  // namespace win32ui
