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
    int plugImage(const std::vector<std::uint8_t> &image) const
    {
        return plugImage_(image.data(), static_cast<unsigned>(image.size()));
    }
    int plugNew(int family, const std::string &manufacturer, const std::string &description,
                const std::string &serial) const
    {
        return plugNew_(family, manufacturer.c_str(), description.c_str(), serial.c_str());
    }
    int plugOther(FT_DEVICE type, const std::string &description, const std::string &serial) const
    {
        return plugOther_(type, description.c_str(), serial.c_str());
    }
    int unplug(int chip) const { return unplug_(chip); }
    int replug(int chip) const { return replug_(chip); }
    int holdElsewhere(int chip, bool held) const { return holdElsewhere_(chip, held ? 1 : 0); }
    std::vector<std::uint8_t> image(int chip) const;

    // Faults at the n-th call of `function` from now (nullptr: any call).
    int failCall(const char *function, unsigned n, unsigned count = 1,
                 FT_STATUS status = FT_IO_ERROR) const
    {
        return injectFault_(StandInFailCall, function, n, count, static_cast<int>(status));
    }
    int ignoreWrite(const char *function, unsigned n, unsigned count = 1) const
    {
        return injectFault_(StandInIgnoreWrite, function, n, count, 0);
    }
    // replugAfterMs < 0: the adapter stays off the bus until replug().
    int pullAdapter(const char *function, unsigned n, int replugAfterMs) const
    {
        return injectFault_(StandInPullAdapter, function, n, 1, replugAfterMs);
    }

    // What calls on a pulled adapter's handle answer (FT_IO_ERROR after reset()).
    void setDeadHandleStatus(FT_STATUS status) const { setDeadHandleStatus_(status); }

    unsigned callCount(const char *function = nullptr) const { return callCount_(function); }
    std::string callLog() const;
    void resetCalls() const { resetCalls_(); }

private:
    void *module_ = nullptr;
    bool ok_ = false;
    bool resetOnUnload_ = true;
    StandInResetFn reset_ = nullptr;
    StandInPlugFileFn plugFile_ = nullptr;
    StandInPlugImageFn plugImage_ = nullptr;
    StandInPlugNewFn plugNew_ = nullptr;
    StandInPlugOtherFn plugOther_ = nullptr;
    StandInUnplugFn unplug_ = nullptr;
    StandInReplugFn replug_ = nullptr;
    StandInHoldElsewhereFn holdElsewhere_ = nullptr;
    StandInReadImageFn readImage_ = nullptr;
    StandInInjectFaultFn injectFault_ = nullptr;
    StandInCallCountFn callCount_ = nullptr;
    StandInCallLogFn callLog_ = nullptr;
    StandInResetCallsFn resetCalls_ = nullptr;
    StandInSetDeadHandleStatusFn setDeadHandleStatus_ = nullptr;
};

// A vector file's full path.
std::string vectorPath(const std::string &name);
