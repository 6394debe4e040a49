// ftdi_new() and ftdi_free() in front of libftdi's: each counts, then calls
// the next definition.
#include "ftdi_context_count.h"

#include <dlfcn.h>

#include <atomic>

struct ftdi_context;  // libftdi's, used only by pointer here

namespace ftdicontexts {
namespace {

std::atomic<int> madeCount{0};
std::atomic<int> freedCount{0};

template <typename Function>
Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

int made() { return madeCount; }
int freed() { return freedCount; }

}  // namespace ftdicontexts

extern "C" struct ftdi_context *ftdi_new(void)
{
    static const auto real = ftdicontexts::next<struct ftdi_context *(*)(void)>("ftdi_new");
    struct ftdi_context *ftdi = real ? real() : nullptr;
    if (ftdi)
        ++ftdicontexts::madeCount;
    return ftdi;
}

extern "C" void ftdi_free(struct ftdi_context *ftdi)
{
    static const auto real = ftdicontexts::next<void (*)(struct ftdi_context *)>("ftdi_free");
    if (ftdi)
        ++ftdicontexts::freedCount;
    if (real)
        real(ftdi);
}
