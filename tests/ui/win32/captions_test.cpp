// Every caption of the window is drawn whole at the DPI the system runs at:
// the Windows stage runs these cases at 96, 120, 144, 168 and 192 dpi
// (USBE_EXPECT_DPI names the DPI the run is meant to have). A captioned
// control is drawn into a bitmap at its own size and again with room to
// spare; the caption's pixels must be the same in both. Also: places are
// the control table's scaled to the DPI, sizes at least the scaled table's
// (at 96 dpi exactly the table's), check boxes as wide as their box, the
// scaled gap and their caption, buttons wide enough for a caption whose
// pixels pass its advance widths, no control overlaps another, and all of it
// holds again after the DPI changes while the program runs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "ui/form/form1_table.h"
#include "ui/win32/win32_layout.h"
#include "win32_test_support.h"

namespace win32test {
namespace {

using form::ControlKind;

bool captioned(const form::ControlSpec &spec)
{
    return spec.kind == ControlKind::Label || spec.kind == ControlKind::CheckBox ||
           spec.kind == ControlKind::Button;
}

SIZE clientSize(HWND control)
{
    RECT r{};
    GetClientRect(control, &r);
    return {r.right, r.bottom};
}

// The control drawn into a bitmap of `size` as it draws itself on the
// screen (WM_PRINTCLIENT), over the window's face colour.
std::vector<std::uint32_t> drawn(HWND control, SIZE size)
{
    SetWindowPos(control, nullptr, 0, 0, size.cx, size.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    std::vector<std::uint32_t> pixels;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size.cx;
    info.bmiHeader.biHeight = -size.cy;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap && bits) {
        HGDIOBJ old = SelectObject(dc, bitmap);
        RECT all{0, 0, size.cx, size.cy};
        FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
        SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc),
                     PRF_CLIENT | PRF_ERASEBKGND);
        GdiFlush();
        const auto *first = static_cast<const std::uint32_t *>(bits);
        pixels.assign(first, first + static_cast<std::size_t>(size.cx) * size.cy);
        SelectObject(dc, old);
        DeleteObject(bitmap);
    }
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return pixels;
}

// The caption's pixels in a drawing of the control at `size`: where the
// drawing with the caption differs from the one without, cut to their
// bounding box.
struct Ink {
    int width = 0;
    int height = 0;
    int pixels = 0;
    std::vector<bool> mask;  // row by row, width x height
    bool operator==(const Ink &other) const
    {
        return width == other.width && height == other.height && mask == other.mask;
    }
};

Ink captionInk(HWND control, SIZE size)
{
    const std::wstring caption = text(control);
    const std::vector<std::uint32_t> with = drawn(control, size);
    SetWindowTextW(control, L"");
    const std::vector<std::uint32_t> without = drawn(control, size);
    SetWindowTextW(control, caption.c_str());
    Ink ink;
    if (with.empty() || with.size() != without.size())
        return ink;
    int left = size.cx, top = size.cy, right = -1, bottom = -1;
    for (int y = 0; y < size.cy; ++y)
        for (int x = 0; x < size.cx; ++x)
            if (with[static_cast<std::size_t>(y * size.cx + x)] !=
                without[static_cast<std::size_t>(y * size.cx + x)]) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
    if (right < 0)
        return ink;
    ink.width = right - left + 1;
    ink.height = bottom - top + 1;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            const std::size_t at = static_cast<std::size_t>(y * size.cx + x);
            ink.mask.push_back(with[at] != without[at]);
            ink.pixels += with[at] != without[at];
        }
    return ink;
}

std::string describe(const Ink &ink)
{
    std::ostringstream out;
    out << ink.width << "x" << ink.height << " (" << ink.pixels << " pixels)";
    return out.str();
}

// Empty when the control's caption is drawn whole at its size; else what
// is missing.
std::string captionCut(HWND control)
{
    const SIZE own = clientSize(control);
    const Ink shown = captionInk(control, own);
    const Ink whole = captionInk(control, {own.cx * 2 + 40, own.cy * 3});
    SetWindowPos(control, nullptr, 0, 0, own.cx, own.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (whole.pixels == 0)
        return "nothing of the caption is drawn";
    if (shown == whole)
        return {};
    return "its caption \"" + win32ui::toUtf8(text(control)) + "\" is drawn " + describe(shown) +
           " in its " + std::to_string(own.cx) + "x" + std::to_string(own.cy) + ", but " +
           describe(whole) + " with room to spare";
}

class Captions : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        open(false);
        window->form().Timer1.stop();  // Label1 keeps what a case gives it
        startDpi = window->dpi();
        if (const char *expected = std::getenv("USBE_EXPECT_DPI")) {
            ASSERT_EQ(startDpi, std::atoi(expected)) << "the system's DPI is not the one asked for";
        }
    }

    RECT placed(const char *name) const { return rectIn(control(name), window->clientArea()); }
    int scaled(int designPixels) const { return MulDiv(designPixels, window->dpi(), 96); }

    void expectCaptionsWhole(const std::string &when)
    {
        for (const form::ControlSpec &spec : form::Form1Spec().controls)
            if (captioned(spec)) {
                EXPECT_EQ(captionCut(control(spec.name.c_str())), "")
                    << spec.name << " at " << window->dpi() << " dpi" << when;
            }
    }

    void expectNoOverlap(const std::string &when)
    {
        const auto &controls = form::Form1Spec().controls;
        for (std::size_t i = 0; i < controls.size(); ++i)
            for (std::size_t j = i + 1; j < controls.size(); ++j) {
                if (controls[i].kind == ControlKind::Timer ||
                    controls[j].kind == ControlKind::Timer)
                    continue;
                const RECT a = placed(controls[i].name.c_str());
                const RECT b = placed(controls[j].name.c_str());
                RECT both{};
                EXPECT_FALSE(IntersectRect(&both, &a, &b))
                    << controls[i].name << " overlaps " << controls[j].name << " at "
                    << window->dpi() << " dpi" << when;
            }
    }

    // Places are the table's scaled to the DPI, sizes at least that (at
    // 96 dpi exactly the table's: ControlTable). With `report`, prints the
    // controls that had to grow.
    void expectScaledTable(const std::string &when, bool report = false)
    {
        const int dpi = window->dpi();
        for (const form::ControlSpec &spec : form::Form1Spec().controls) {
            if (spec.kind == ControlKind::Timer)
                continue;
            const std::vector<int> shown = bounds(placed(spec.name.c_str()));
            const std::vector<int> design = {scaled(spec.bounds.left), scaled(spec.bounds.top),
                                             scaled(spec.bounds.width), scaled(spec.bounds.height)};
            EXPECT_EQ(shown[0], design[0]) << spec.name << when;
            EXPECT_EQ(shown[1], design[1]) << spec.name << when;
            EXPECT_GE(shown[2], design[2]) << spec.name << when;
            EXPECT_GE(shown[3], design[3]) << spec.name << when;
            if (report && (shown[2] != design[2] || shown[3] != design[3]))
                std::printf("grown at %d dpi: %s %dx%d -> %dx%d (%+d, %+d)\n", dpi,
                            spec.name.c_str(), design[2], design[3], shown[2], shown[3],
                            shown[2] - design[2], shown[3] - design[3]);
        }
        std::fflush(stdout);
    }

    // Every check box is as wide as its parts at the window's DPI, or its
    // designed width where that is more: the box as the system sizes it for
    // the DPI, the gap before the caption (6 pixels at 96 dpi) scaled to the
    // DPI, and the caption as its font draws it. Wine draws a caption whole
    // also in a check box a few pixels narrower, so this is pinned here.
    void expectCheckBoxesAsWideAsTheirParts(const std::string &when)
    {
        const int dpi = window->dpi();
        for (const form::ControlSpec &spec : form::Form1Spec().controls) {
            if (spec.kind != ControlKind::CheckBox)
                continue;
            HWND box = control(spec.name.c_str());
            const auto font = reinterpret_cast<HFONT>(SendMessageW(box, WM_GETFONT, 0, 0));
            const win32ui::CaptionExtent caption = win32ui::measureCaption(font, text(box));
            const int mark = GetSystemMetricsForDpi(SM_CXMENUCHECK, static_cast<UINT>(dpi));
            const int gap = scaled(6);
            EXPECT_EQ(bounds(placed(spec.name.c_str()))[2],
                      std::max(scaled(spec.bounds.width), mark + gap + caption.inkRight))
                << spec.name << " at " << dpi << " dpi: box " << mark << ", gap " << gap
                << ", caption " << caption.inkRight << when;
        }
    }

    int startDpi = 96;
};

TEST_F(Captions, EveryCaptionIsDrawnWholeAndNothingOverlaps)
{
    expectScaledTable("", true);
    expectCaptionsWhole("");
    expectNoOverlap("");
}

TEST_F(Captions, CheckBoxesAreAsWideAsBoxGapAndCaption)
{
    expectCheckBoxesAsWideAsTheirParts("");
}

// Label1 shows the found adapter's description, the chips' own ones when
// their EEPROM holds none of ours, or a designation this program wrote.
TEST_F(Captions, Label1ShowsItsLongestTextsWhole)
{
    const char *const texts[] = {"FT232R USB UART", "FT230X Basic UART", "KL1001LOOOOOO121200100",
                                 "KL9003GHAERMV202512999", "KL2002GOOOMOO111299999", "--"};
    for (const char *shown : texts) {
        window->form().Label1.setCaption(shown);
        ASSERT_EQ(textOf("Label1"), win32ui::toWide(shown));
        EXPECT_EQ(captionCut(control("Label1")), "") << "Label1 at " << window->dpi() << " dpi";
        EXPECT_EQ(placed("Label1").left, scaled(24));
        EXPECT_EQ(placed("Label1").top, scaled(32));
        expectNoOverlap(std::string(" with Label1 showing ") + shown);
    }
}

// A window moved to a monitor of another DPI is laid out for that DPI; back
// on the first one it is as it was. Only higher DPIs than the system's are
// tried: wine draws a themed check box's box for the system's DPI, not the
// window's (Windows does so for the window's, from Windows 10 1703 on), and
// at a lower DPI that box alone outgrows the check box.
TEST_F(Captions, AfterADpiChangeEveryCaptionIsStillWhole)
{
    HWND form = window->window();
    const auto sizes = [&] {
        std::vector<std::vector<int>> all;
        for (const form::ControlSpec &spec : form::Form1Spec().controls)
            if (spec.kind != ControlKind::Timer)
                all.push_back(bounds(placed(spec.name.c_str())));
        return all;
    };
    const auto moveTo = [&](int dpi) {
        const form::FormSpec &spec = form::Form1Spec();
        RECT suggested{40, 30, 40 + MulDiv(spec.outerWidth, dpi, 96),
                       30 + MulDiv(spec.outerHeight, dpi, 96)};
        SendMessageW(form, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                     reinterpret_cast<LPARAM>(&suggested));
        pump(*window);
        ASSERT_EQ(window->dpi(), dpi);
    };
    const std::vector<std::vector<int>> before = sizes();
    for (int dpi : {120, 144, 168, 192}) {
        if (dpi <= startDpi)
            continue;
        moveTo(dpi);
        const std::string when = " after a change from " + std::to_string(startDpi) + " dpi";
        expectScaledTable(when);
        expectCaptionsWhole(when);
        expectNoOverlap(when);
        expectCheckBoxesAsWideAsTheirParts(when);
    }
    moveTo(startDpi);
    EXPECT_EQ(sizes(), before);
}

// A button's caption is centred, so a last glyph whose pixels reach past
// its advance width needs room on both sides: the button grows by twice the
// overhang. In wine's Tahoma the glyph images of most letters fall short of
// their advance widths, but U+0165 (t with caron) reaches past its own at
// every size the window uses: a row of them is a caption whose pixels end
// past its advance widths, long enough for the button to grow.
TEST_F(Captions, AButtonMakesRoomOnBothSidesForACaptionThatOverhangs)
{
    struct Case {
        const char *button;
        std::wstring caption;
    };
    const Case cases[] = {
        {"Button3", std::wstring(20, L'\u0165')},
        {"Button1", std::wstring(40, L'\u0165')},
    };
    HWND form = window->window();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        HWND button = control(c.button);
        const auto font = reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0));
        const win32ui::CaptionExtent extent = win32ui::measureCaption(font, c.caption);
        ASSERT_GT(extent.inkRight, extent.advance) << "the caption does not overhang";
        SetWindowTextW(button, c.caption.c_str());
        // Laid out again at the same DPI: the new caption is measured.
        RECT suggested{};
        GetWindowRect(form, &suggested);
        SendMessageW(form, WM_DPICHANGED, MAKEWPARAM(window->dpi(), window->dpi()),
                     reinterpret_cast<LPARAM>(&suggested));
        pump(*window);
        // Centred by its advance widths, the caption's pixels end
        // inkRight - advance past the centred box: the same room is needed
        // on the left, beside the edge, the border and the focus rectangle
        // on each side. (Wine draws the caption whole in a button a pixel
        // or two narrower, so the width is pinned here.)
        const auto metric = [&](int index) {
            return GetSystemMetricsForDpi(index, static_cast<UINT>(window->dpi()));
        };
        const int side = metric(SM_CXEDGE) + metric(SM_CXBORDER) + metric(SM_CXFOCUSBORDER);
        const int width = bounds(placed(c.button))[2];
        EXPECT_GT(width, scaled(form::Form1Spec().control(c.button).bounds.width))
            << "the caption does not need more than the designed width";
        EXPECT_GE(width, 2 * side + 2 * extent.inkRight - extent.advance)
            << "sides " << side << ", caption advance " << extent.advance << ", its pixels end at "
            << extent.inkRight << ", at " << window->dpi() << " dpi";
        EXPECT_EQ(captionCut(button), "") << c.button << " at " << window->dpi() << " dpi";
    }
}

}  // namespace
}  // namespace win32test
