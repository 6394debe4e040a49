// Runs from the folder that holds the stand-in ftd2xx.dll: the library in the
// program's own folder is found by the program's driver, as an ftd2xx.dll
// shipped beside the program would be.
#include <gtest/gtest.h>

#include "backends/ftd2xx/ftd2xx_bus.h"
#include "backends/ftd2xx/ftd2xx_library.h"
#include "standin_library.h"
#include "ui/win32/win32_dll_search.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

TEST(LoaderDefaultPlaces, LibraryBesideTheProgramIsFoundFromAnyCurrentDirectory)
{
    // The current directory is somewhere else, so only the program's own
    // folder can have supplied the library.
    wchar_t previous[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    wchar_t system[MAX_PATH];
    ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(system));

    bool loaded = false;
    {
        const Ftd2xxLibrary library;
        loaded = library.loaded();
        EXPECT_TRUE(library.missingCalls().empty());
    }
    std::string notice;
    const auto driver = ftd2xx::makeFtd2xxDriver(notice);
    SetCurrentDirectoryW(previous);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(notice, "");

    StandInLibrary standIn(USBE_STANDIN_LIBRARY);
    ASSERT_TRUE(standIn.ok());
    standIn.reset();
    ASSERT_EQ(standIn.plugNew(1, "FTDI", "FT230X Basic UART", "DAWEG746"), 0);
    std::uint32_t count = 0;
    ASSERT_EQ(driver->ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 1u) << "the loader and the controls act on different copies";
}

TEST(LoaderDefaultPlaces, LibraryBesideTheProgramIsStillFoundOnceTheDllSearchIsRestricted)
{
    // The program restricts the DLL search to the system folder at start;
    // ftd2xx.dll keeps its own search, the program's folder first.
    ASSERT_EQ(win32ui::restrictDllSearchToSystemFolder(), win32ui::DllSearch::SystemFolderOnly);
    const Ftd2xxLibrary library;
    EXPECT_TRUE(library.loaded()) << library.notice();
    EXPECT_TRUE(library.missingCalls().empty());
}
