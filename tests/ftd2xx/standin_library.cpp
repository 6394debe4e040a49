#include "standin_library.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

#if defined(_WIN32)
void *openLibrary(const std::string &path)
{
    wchar_t full[4096];
    std::wstring wide(path.begin(), path.end());  // the build paths are ASCII
    const DWORD length = GetFullPathNameW(wide.c_str(), 4096, full, nullptr);
    // On success the length excludes the terminator; a value of 4096 or more is the size that
    // would have been needed.
    if (length == 0 || length >= 4096)
        return nullptr;
    // The search flag for the DLL's own directory needs a full path, hence the conversion above.
    return reinterpret_cast<void *>(LoadLibraryExW(
        full, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
}
void closeLibrary(void *module) { FreeLibrary(reinterpret_cast<HMODULE>(module)); }
template <typename Function>
bool lookUp(void *module, const char *name, Function &function)
{
    const FARPROC address = GetProcAddress(reinterpret_cast<HMODULE>(module), name);
    function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
    return address != nullptr;
}
#else
void *openLibrary(const std::string &path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void closeLibrary(void *module) { dlclose(module); }
template <typename Function>
bool lookUp(void *module, const char *name, Function &function)
{
    void *address = dlsym(module, name);
    function = reinterpret_cast<Function>(address);
    return address != nullptr;
}
#endif

}  // namespace

StandInLibrary::StandInLibrary(const std::string &path) : module_(openLibrary(path))
{
    if (!module_)
        return;
    // The chain stops at the first missing name, which leaves the later pointers null and ok_
    // false.
    ok_ = lookUp(module_, "StandIn_Reset", reset_) &&
          lookUp(module_, "StandIn_PlugFile", plugFile_) &&
          lookUp(module_, "StandIn_PlugImage", plugImage_) &&
          lookUp(module_, "StandIn_PlugNew", plugNew_) &&
          lookUp(module_, "StandIn_PlugOther", plugOther_) &&
          lookUp(module_, "StandIn_Unplug", unplug_) &&
          lookUp(module_, "StandIn_Replug", replug_) &&
          lookUp(module_, "StandIn_HoldElsewhere", holdElsewhere_) &&
          lookUp(module_, "StandIn_ReadImage", readImage_) &&
          lookUp(module_, "StandIn_InjectFault", injectFault_) &&
          lookUp(module_, "StandIn_CallCount", callCount_) &&
          lookUp(module_, "StandIn_CallLog", callLog_) &&
          lookUp(module_, "StandIn_ResetCalls", resetCalls_) &&
          lookUp(module_, "StandIn_SetDeadHandleStatus", setDeadHandleStatus_);
}

StandInLibrary::~StandInLibrary()
{
    if (module_) {
        // Without ok_, reset_ may be null. The reset has to come before the unload, while its code
        // is still mapped.
        if (ok_ && resetOnUnload_)
            reset_();
        closeLibrary(module_);
    }
}

std::vector<std::uint8_t> StandInLibrary::image(int chip) const
{
    // A null buffer asks for the size only; a negative answer becomes an empty image.
    const int size = readImage_(chip, nullptr, 0);
    if (size < 0)
        return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    readImage_(chip, bytes.data(), static_cast<unsigned>(bytes.size()));
    return bytes;
}

std::string StandInLibrary::callLog() const
{
    // One byte more than the reported length leaves room for the terminator that the string
    // constructor stops at.
    std::vector<char> buffer(callLog_(nullptr, 0) + 1);
    callLog_(buffer.data(), static_cast<unsigned>(buffer.size()));
    return std::string(buffer.data());
}

std::string vectorPath(const std::string &name) { return std::string(USBE_VECTORS_DIR) + "/" + name; }
