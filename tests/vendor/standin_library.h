// The test controls of the stand-in D2XX library, reached the way the loader
// reaches its D2XX calls: by loading the same file and looking names up. While
// the loader has the file loaded, both act on the same simulated adapters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "standin/standin_d2xx.h"

class StandInLibrary {
public:
    explicit StandInLibrary(const std::string &path);
    ~StandInLibrary();
    StandInLibrary(const StandInLibrary &) = delete;
    StandInLibrary &operator=(const StandInLibrary &) = delete;

    // Loaded, with every control found.
    bool ok() const { return ok_; }
    // Unloading leaves the adapters plugged (normally they are unplugged
    // first), so the library itself sees them when it is unloaded.
    void keepAdaptersOnUnload() { resetOnUnload_ = false; }

    void reset() const { reset_(); }
    int plugFile(const std::string &path) const { return plugFile_(path.c_str()); }
    int plugNew(int family, const std::string &manufacturer, const std::string &description,
                const std::string &serial) const
    {
        return plugNew_(family, manufacturer.c_str(), description.c_str(), serial.c_str());
    }
    int unplug(int chip) const { return unplug_(chip); }
    std::vector<std::uint8_t> image(int chip) const;
    int failTransferAt(int chip, unsigned n, unsigned count = 1) const
    {
        return failTransferAt_(chip, n, count);
    }
    void forceStatus(const char *function, FT_STATUS status) const
    {
        forceStatus_(function, status);
    }

private:
    void *module_ = nullptr;
    bool ok_ = false;
    bool resetOnUnload_ = true;
    StandInResetFn reset_ = nullptr;
    StandInPlugFileFn plugFile_ = nullptr;
    StandInPlugNewFn plugNew_ = nullptr;
    StandInUnplugFn unplug_ = nullptr;
    StandInReadImageFn readImage_ = nullptr;
    StandInFailTransferAtFn failTransferAt_ = nullptr;
    StandInForceStatusFn forceStatus_ = nullptr;
};

// A vector file's full path.
std::string vectorPath(const std::string &name);
