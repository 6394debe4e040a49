#include "backends/ftd2xx/ftd2xx_library.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <type_traits>
#else
#include <dlfcn.h>
#endif

#if defined(_WIN32)
static_assert(std::is_same_v<Ftd2xxLibrary::LoadLibraryExWCall, decltype(&LoadLibraryExW)>,
              "LoadLibraryExWCall must be LoadLibraryExW's own type");
Ftd2xxLibrary::LoadLibraryExWCall Ftd2xxLibrary::loadLibraryExW = &LoadLibraryExW;
#endif

namespace {

#if defined(_WIN32)

std::string windowsError(const char *what, DWORD code)
{
    return std::string(what) + ": Windows-Fehler " + std::to_string(code);
}

std::wstring widen(const std::string &utf8)
{
    if (utf8.empty())
        return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                           nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        length);
    return wide;
}

// Exactly the given file, by full path. Its own folder is searched for the
// libraries it needs, then the system folder. Windows 7 and Vista without
// update KB2533623 know no LOAD_LIBRARY_SEARCH_* flags and refuse them with
// ERROR_INVALID_PARAMETER; there the file's own folder comes first through
// the older flag, and the process's search after it.
HMODULE loadFullPath(const std::wstring &full)
{
    const auto load = Ftd2xxLibrary::loadLibraryExW;
    HMODULE module = load(full.c_str(), nullptr,
                          LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module && GetLastError() == ERROR_INVALID_PARAMETER)
        module = load(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    return module;
}

// Exactly the given file. A relative path is taken against the current
// directory, once, here.
void *loadPath(const std::string &path, std::string &error)
{
    const std::wstring wide = widen(path);
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(needed, L'\0');
    const DWORD written = needed ? GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr) : 0;
    if (written == 0 || written >= needed) {
        error = windowsError(path.c_str(), GetLastError());
        return nullptr;
    }
    full.resize(written);
    HMODULE module = loadFullPath(full);
    if (!module)
        error = windowsError(path.c_str(), GetLastError());
    return reinterpret_cast<void *>(module);
}

// The folder of this program's .exe; empty when Windows does not say.
std::wstring programFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// The system folder (SysWOW64 for a 32-bit program on 64-bit Windows).
std::wstring systemFolder()
{
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(folder, length) : std::wstring();
}

// The program's own folder first, then the system folder; neither the
// current directory nor PATH. By full path, so that no search flags are
// needed for the choice of the two places. The same restriction applies to
// the libraries ftd2xx.dll itself needs.
void *loadTrusted(std::string &error)
{
    std::string firstError;
    for (const std::wstring &folder : {programFolder(), systemFolder()}) {
        if (folder.empty())
            continue;
        const std::wstring full = folder + L"\\ftd2xx.dll";
        if (GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES)
            continue;
        if (HMODULE module = loadFullPath(full))
            return reinterpret_cast<void *>(module);
        // There, but not loadable (for example a library of the other
        // bitness): the next place is still tried, this error is kept.
        if (firstError.empty())
            firstError = windowsError("ftd2xx.dll", GetLastError());
    }
    error = firstError.empty() ? windowsError("ftd2xx.dll", ERROR_MOD_NOT_FOUND) : firstError;
    return nullptr;
}

void unload(void *library) { FreeLibrary(reinterpret_cast<HMODULE>(library)); }

template <typename Function>
void resolve(void *library, const char *name, Function &function,
             std::vector<std::string> &missing)
{
    const FARPROC address = GetProcAddress(reinterpret_cast<HMODULE>(library), name);
    // Through a generic function pointer type: FARPROC and the call's own
    // type are both function pointers, so no object pointer is involved.
    function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
    if (!address)
        missing.emplace_back(name);
}

#else

void *loadPath(const std::string &path, std::string &error)
{
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *text = dlerror();
        error = text ? text : path;
    }
    return library;
}

// The dynamic loader's standard places (a bare name never means the
// current directory to dlopen).
void *loadTrusted(std::string &error)
{
    return loadPath(Ftd2xxLibrary::fileName(), error);
}

void unload(void *library) { dlclose(library); }

template <typename Function>
void resolve(void *library, const char *name, Function &function,
             std::vector<std::string> &missing)
{
    void *address = dlsym(library, name);
    function = reinterpret_cast<Function>(address);
    if (!address)
        missing.emplace_back(name);
}

#endif

}  // namespace

Ftd2xxLibrary::Ftd2xxLibrary()
{
    library_ = loadTrusted(loadError_);
    resolveCalls();
}

Ftd2xxLibrary::Ftd2xxLibrary(const std::string &libraryPath)
{
    library_ = loadPath(libraryPath, loadError_);
    resolveCalls();
}

Ftd2xxLibrary::~Ftd2xxLibrary()
{
    if (library_)
        unload(library_);
}

void Ftd2xxLibrary::resolveCalls()
{
    if (!library_)
        return;
    resolve(library_, "FT_CreateDeviceInfoList", calls_.createDeviceInfoList, missing_);
    resolve(library_, "FT_GetDeviceInfoDetail", calls_.getDeviceInfoDetail, missing_);
    resolve(library_, "FT_OpenEx", calls_.openEx, missing_);
    resolve(library_, "FT_Close", calls_.close, missing_);
    resolve(library_, "FT_ReadEE", calls_.readEE, missing_);
    resolve(library_, "FT_WriteEE", calls_.writeEE, missing_);
    resolve(library_, "FT_GetLatencyTimer", calls_.getLatencyTimer, missing_);
    resolve(library_, "FT_SetLatencyTimer", calls_.setLatencyTimer, missing_);
    resolve(library_, "FT_CyclePort", calls_.cyclePort, missing_);
}

const char *Ftd2xxLibrary::fileName()
{
#if defined(_WIN32)
    return "ftd2xx.dll";
#elif defined(__APPLE__)
    return "libftd2xx.dylib";
#else
    return "libftd2xx.so";
#endif
}

std::string Ftd2xxLibrary::notInstalledNotice()
{
    return std::string("Der FTDI-Treiber (") + fileName() +
           ") ist nicht installiert. Ohne ihn kann kein Adapter gefunden oder "
           "umprogrammiert werden. Bitte den D2XX-Treiber von FTDI installieren "
           "und das Programm neu starten.";
}

std::string Ftd2xxLibrary::notice() const
{
    if (!library_)
        return notInstalledNotice();
    if (missing_.empty())
        return {};
    std::string names;
    for (const std::string &name : missing_)
        names += (names.empty() ? "" : ", ") + name;
    return std::string("Der installierte FTDI-Treiber (") + fileName() +
           ") ist zu alt, ihm fehlt: " + names +
           ". Bitte einen aktuellen D2XX-Treiber von FTDI installieren und das "
           "Programm neu starten.";
}
