// Sizes, places, DPI and scrolling of the main window. Every control sits at
// its place in the control table scaled to the window's DPI, and is the
// table's size scaled to the DPI, grown where its caption needs more: fonts
// scaled to another DPI are not exactly as much wider and taller, so labels,
// check boxes and buttons are measured as they draw their captions at this
// DPI. The controls sit on a client area as wide as the window's, which
// scrolls vertically when the window is shorter than its content. When the
// window moves to a monitor of another DPI, fonts, sizes and places follow.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ui/form/form1_table.h"

namespace win32ui {

// Entries a drop-down list shows at once.
constexpr int kVisibleListEntries = 16;

// How a caption comes out in a font: what the control lays it out by (the
// advance widths and the font's line height) and where its pixels end when
// drawn from the origin. The pixels may reach past the advance widths (the
// last glyph's overhang) or below the line height, and a font's glyph images
// need not agree with its metrics at every size (wine's Tahoma, for one), so
// the caption is drawn into a bitmap and its pixels are looked at.
struct CaptionExtent {
    int advance = 0;
    int lineHeight = 0;
    int inkRight = 0;
    int inkBottom = 0;
};
// Throws std::runtime_error naming the Win32 call that failed.
CaptionExtent measureCaption(HFONT font, const std::wstring &caption);

class Layout {
public:
    Layout() = default;
    ~Layout();
    Layout(const Layout &) = delete;
    Layout &operator=(const Layout &) = delete;

    // The main window, whose DPI counts, and the area its controls sit on.
    // Makes the fonts for the window's DPI. Each throws std::runtime_error
    // naming the Win32 call that failed.
    void attach(HWND window);
    void setClientArea(HWND clientArea);
    // A control of the table, created with the window's client area as its
    // parent: it gets its font now and its place with placeControls().
    void add(const form::ControlSpec &spec, HWND control);

    int dpi() const { return dpi_; }
    // A design size (pixels at 96 dpi) at the window's DPI.
    int scaled(int designPixels) const;

    // Every control at its place, in its size.
    void placeControls();
    // A label's caption changed: it is sized to the new one.
    void fitCaption(HWND label);
    // The designed outer size, centred on the work area of the window's monitor.
    void placeOnScreen();
    // After the window's size changed: the client area follows, and the
    // vertical scroll bar comes or goes.
    void fitClientArea();
    // A request of the vertical scroll bar (SB_LINEUP, SB_THUMBTRACK, ...).
    void scroll(int request);
    // The mouse wheel turned by `delta` (WHEEL_DELTA a notch).
    void scrollWheel(int delta);
    // WM_DPICHANGED: new fonts, sizes and places, the window at the
    // suggested rectangle.
    void changeDpi(int dpi, const RECT &suggested);

private:
    struct Placed {
        const form::ControlSpec *spec;
        HWND window;
        // The caption last measured, and what it needs at the current DPI.
        std::wstring measuredCaption;
        SIZE captionNeeds;
        bool measured;
    };

    void createFonts();
    void destroyFonts();
    HFONT fontFor(const form::ControlSpec &spec) const;
    int metric(int index) const;
    void place(Placed &control);
    void fitComboHeight(Placed &control);
    SIZE sizeFor(Placed &control);
    int contentHeight() const;
    void scrollTo(int position);

    HWND window_ = nullptr;
    HWND clientArea_ = nullptr;
    int dpi_ = 96;
    int scrollPosition_ = 0;
    bool fittingClientArea_ = false;
    HFONT windowFont_ = nullptr;
    std::map<std::pair<int, bool>, HFONT> controlFonts_;  // (height at 96 dpi, bold)
    std::vector<Placed> controls_;
};

}  // namespace win32ui
