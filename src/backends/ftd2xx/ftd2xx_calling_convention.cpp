// On 32-bit x86 Windows every call of FTDI's library is __stdcall: the called
// function takes its arguments off the stack. A pointer to it declared
// without __stdcall still compiles and even works in short runs (the frame
// pointer hides the skewed stack), and crashes the program later. So the
// build stops here when one of our pointer types is not __stdcall. Elsewhere
// (64-bit Windows, Linux) there is one calling convention and nothing to check.
#include "backends/ftd2xx/ftd2xx_calls.h"

#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))

#include <type_traits>

namespace ftd2xx {
namespace {

template <typename T>
struct IsStdcallPointer : std::false_type {};
template <typename R, typename... Args>
struct IsStdcallPointer<R(__stdcall *)(Args...)> : std::true_type {};

// The check itself tells the two conventions apart.
static_assert(IsStdcallPointer<FT_STATUS(__stdcall *)(FT_HANDLE)>::value, "the check must see __stdcall");
static_assert(!IsStdcallPointer<FT_STATUS (*)(FT_HANDLE)>::value, "the check must see a plain pointer");
static_assert(!IsStdcallPointer<FT_STATUS(__cdecl *)(FT_HANDLE)>::value, "the check must see __cdecl");

#define USBE_EXPECT_STDCALL(member)                                                      \
    static_assert(IsStdcallPointer<decltype(Calls::member)>::value,                      \
                  "the D2XX call behind Calls::" #member " must be declared __stdcall (FT_API)")

USBE_EXPECT_STDCALL(createDeviceInfoList);
USBE_EXPECT_STDCALL(getDeviceInfoDetail);
USBE_EXPECT_STDCALL(openEx);
USBE_EXPECT_STDCALL(close);
USBE_EXPECT_STDCALL(readEE);
USBE_EXPECT_STDCALL(writeEE);
USBE_EXPECT_STDCALL(getLatencyTimer);
USBE_EXPECT_STDCALL(setLatencyTimer);
USBE_EXPECT_STDCALL(cyclePort);

#undef USBE_EXPECT_STDCALL

// Calls holds the pointers above and nothing else: a call added to it needs
// its line above.
static_assert(sizeof(Calls) == 9 * sizeof(CloseFn), "a call was added to Calls: check its convention above");

}  // namespace
}  // namespace ftd2xx

#endif
