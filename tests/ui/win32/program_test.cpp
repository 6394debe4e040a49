// The built usb-einstellung.exe as Windows sees the file: its version
// information and name, its icon in every size, and its manifest (common
// controls 6, no elevation, per-monitor DPI awareness).
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::wstring wide(const std::string &ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// The program's file, loaded for its resources only.
class ProgramFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = wide(USBE_PROGRAM_EXE);
        module = LoadLibraryExW(path.c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << "error " << GetLastError();
    }
    void TearDown() override
    {
        if (module)
            FreeLibrary(module);
    }
    std::vector<unsigned char> resource(LPCWSTR name, LPCWSTR type) const
    {
        HRSRC found = FindResourceW(module, name, type);
        if (!found)
            return {};
        const auto *data = static_cast<const unsigned char *>(
            LockResource(LoadResource(module, found)));
        return {data, data + SizeofResource(module, found)};
    }

    std::wstring path;
    HMODULE module = nullptr;
};

TEST_F(ProgramFile, VersionInformationNamesTheApplicationAndTheProjectVersion)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<unsigned char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(USBE_PROJECT_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(minor, major));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, patch));
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    const auto value = [&](const wchar_t *name) {
        wchar_t *text = nullptr;
        UINT chars = 0;
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040704B0\\") + name;
        if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void **>(&text), &chars) ||
            !text)
            return std::wstring(L"<missing>");
        return std::wstring(text);
    };
    EXPECT_EQ(value(L"FileDescription"), L"USB-Einstellung");
    EXPECT_EQ(value(L"ProductName"), L"USB-Einstellung");
    EXPECT_EQ(value(L"FileVersion"), wide(USBE_PROJECT_VERSION) + L".0");
    EXPECT_EQ(value(L"ProductVersion"), wide(USBE_PROJECT_VERSION) + L".0");
    EXPECT_EQ(value(L"OriginalFilename"), L"usb-einstellung.exe");
}

TEST_F(ProgramFile, IconInTheUsualSizesWith32BitsPerPixel)
{
#pragma pack(push, 2)
    struct GroupEntry {
        BYTE width, height, colors, reserved;
        WORD planes, bitCount;
        DWORD bytes;
        WORD id;
    };
#pragma pack(pop)
    const std::vector<unsigned char> group = resource(MAKEINTRESOURCEW(1), RT_GROUP_ICON);
    ASSERT_GE(group.size(), 6u);
    WORD count = 0;
    std::memcpy(&count, group.data() + 4, sizeof count);
    ASSERT_EQ(group.size(), 6u + count * sizeof(GroupEntry));
    std::vector<int> sizes;
    for (WORD i = 0; i < count; ++i) {
        GroupEntry entry{};
        std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
        sizes.push_back(entry.width == 0 ? 256 : entry.width);
        EXPECT_EQ(entry.width, entry.height);
        EXPECT_EQ(entry.bitCount, 32);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
    for (int size : {16, 32, 256}) {
        HICON icon = static_cast<HICON>(
            LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
        EXPECT_NE(icon, nullptr) << size;
        if (icon)
            DestroyIcon(icon);
    }
}

TEST_F(ProgramFile, ManifestAsksForCommonControls6NoElevationAndPerMonitorDpi)
{
    const std::vector<unsigned char> bytes = resource(MAKEINTRESOURCEW(1), RT_MANIFEST);
    const std::string manifest(bytes.begin(), bytes.end());
    for (const char *part :
         {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
          "level=\"asInvoker\" uiAccess=\"false\"", ">PerMonitorV2, PerMonitor<",
          ">true/pm<", "<description>USB-Einstellung</description>"})
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    EXPECT_NE(manifest.find("version=\"" USBE_PROJECT_VERSION ".0\""), std::string::npos);
}

}  // namespace
