#include "ui/win32/win32_layout.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "ui/win32/win32_error.h"
#include "ui/win32/win32_text.h"

namespace win32ui {

using form::ControlKind;
using form::ControlSpec;

namespace {

// Pixels (at 96 dpi) one line of scrolling moves the content.
constexpr int kScrollLine = 8;
// Pixels (at 96 dpi) between a check box's box and its caption: themed check
// boxes leave 6, classic ones half the width of a '0' (3 in Tahoma 8 pt).
constexpr int kCheckBoxGap = 6;

int screenDpi()
{
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen)
        ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

// The window's DPI: per window where the system knows it (Windows 10 and
// later), else the screen's.
int dpiOf(HWND window)
{
    using GetDpiForWindowFn = UINT(WINAPI *)(HWND);
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"user32.dll"),
                                                    "GetDpiForWindow")));
    if (getDpiForWindow)
        if (const UINT dpi = getDpiForWindow(window))
            return static_cast<int>(dpi);
    return screenDpi();
}

// A system metric at a DPI: the system's own value for it where it can tell
// (Windows 10 1607 and later), else the value at the screen's DPI, scaled.
int metricAt(int index, int dpi)
{
    using GetSystemMetricsForDpiFn = int(WINAPI *)(int, UINT);
    static const auto forDpi = reinterpret_cast<GetSystemMetricsForDpiFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"user32.dll"),
                                                    "GetSystemMetricsForDpi")));
    if (forDpi)
        return forDpi(index, static_cast<UINT>(dpi));
    return MulDiv(GetSystemMetrics(index), dpi, screenDpi());
}

// Room for text centred in a box by what it is laid out by (its advance
// widths, its line height): that, or more where its pixels reach further.
int centred(int laidOut, int ink) { return std::max(laidOut, 2 * ink - laidOut); }

bool isList(const ControlSpec &spec)
{
    return spec.kind == ControlKind::DropDownList || spec.kind == ControlKind::EditableList;
}

bool hasCaption(const ControlSpec &spec)
{
    return spec.kind == ControlKind::Label || spec.kind == ControlKind::CheckBox ||
           spec.kind == ControlKind::Button;
}

}  // namespace

// --- captions ------------------------------------------------------------------------

CaptionExtent measureCaption(HFONT font, const std::wstring &caption)
{
    HDC screen = GetDC(nullptr);
    if (!screen)
        throw win32Failure("GetDC(measuring a caption)");
    HDC dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    if (!dc)
        throw win32Failure("CreateCompatibleDC(measuring a caption)");
    const HGDIOBJ oldFont = SelectObject(dc, font);
    const auto done = [&] {
        SelectObject(dc, oldFont);
        DeleteDC(dc);
    };

    const int length = static_cast<int>(caption.size());
    TEXTMETRICW metrics{};
    SIZE advance{};
    if (!GetTextMetricsW(dc, &metrics) ||
        !GetTextExtentPoint32W(dc, caption.c_str(), length, &advance)) {
        const std::runtime_error failure =
            win32Failure("GetTextExtentPoint32W(measuring a caption)");
        done();
        throw failure;
    }
    CaptionExtent extent;
    extent.advance = advance.cx;
    extent.lineHeight = metrics.tmHeight;
    if (length == 0) {
        done();
        return extent;
    }

    // Drawn black on white with a line height of room on every side, so that
    // no pixel reaching past the advance widths or the line is lost.
    const int margin = metrics.tmHeight;
    const int width = advance.cx + 2 * margin;
    const int height = metrics.tmHeight + 2 * margin;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) {
        const std::runtime_error failure = win32Failure("CreateDIBSection(measuring a caption)");
        if (bitmap)
            DeleteObject(bitmap);
        done();
        throw failure;
    }
    const HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    RECT all{0, 0, width, height};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    RECT origin{margin, margin, width, height};
    DrawTextW(dc, caption.c_str(), length, &origin, DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
    GdiFlush();

    const auto *pixels = static_cast<const std::uint32_t *>(bits);
    int right = -1;
    int bottom = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((pixels[static_cast<std::size_t>(y) * width + x] & 0xFFFFFFu) != 0xFFFFFFu) {
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
    extent.inkRight = std::max(0, right + 1 - margin);
    extent.inkBottom = std::max(0, bottom + 1 - margin);

    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    done();
    return extent;
}

// --- window, fonts, controls -----------------------------------------------------------

Layout::~Layout() { destroyFonts(); }

void Layout::attach(HWND window)
{
    window_ = window;
    dpi_ = dpiOf(window);
    createFonts();
}

void Layout::setClientArea(HWND clientArea) { clientArea_ = clientArea; }

void Layout::add(const ControlSpec &spec, HWND control)
{
    controls_.push_back({&spec, control, {}, {0, 0}, false});
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(fontFor(spec)), FALSE);
}

int Layout::scaled(int designPixels) const { return MulDiv(designPixels, dpi_, 96); }

int Layout::metric(int index) const { return metricAt(index, dpi_); }

void Layout::createFonts()
{
    const form::FormSpec &spec = form::Form1Spec();
    const std::wstring face = toWide(spec.fontFace);
    const auto make = [&](int height, bool bold) {
        HFONT font = CreateFontW(-scaled(height), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE,
                                 FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                 DEFAULT_PITCH | FF_DONTCARE, face.c_str());
        if (!font)
            throw win32Failure("CreateFontW(" + spec.fontFace + ")");
        return font;
    };
    windowFont_ = make(spec.fontHeight, false);
    for (const ControlSpec &c : spec.controls)
        if (c.fontHeight && !controlFonts_.count({c.fontHeight, c.bold}))
            controlFonts_[{c.fontHeight, c.bold}] = make(c.fontHeight, c.bold);
}

void Layout::destroyFonts()
{
    if (windowFont_)
        DeleteObject(windowFont_);
    windowFont_ = nullptr;
    for (auto &entry : controlFonts_)
        DeleteObject(entry.second);
    controlFonts_.clear();
}

HFONT Layout::fontFor(const ControlSpec &spec) const
{
    if (!spec.fontHeight)
        return windowFont_;
    return controlFonts_.at({spec.fontHeight, spec.bold});
}

// --- sizes and places ------------------------------------------------------------------

void Layout::placeControls()
{
    for (Placed &c : controls_)
        place(c);
}

// At least the designed size at this DPI; a caption that needs more gets it.
// What a caption needs: its pixels as the control's font draws them at this
// DPI, plus what the control draws beside them, and the font's line.
SIZE Layout::sizeFor(Placed &c)
{
    const form::Bounds &b = c.spec->bounds;
    SIZE size{scaled(b.width), scaled(b.height)};
    if (!hasCaption(*c.spec))
        return size;
    const std::wstring caption = windowText(c.window);
    if (!c.measured || caption != c.measuredCaption) {
        const CaptionExtent text = measureCaption(fontFor(*c.spec), caption);
        switch (c.spec->kind) {
        case ControlKind::CheckBox:
            // The box (from the system's metrics at this DPI) and the gap
            // before the caption; the caption is centred on the height.
            c.captionNeeds = {metric(SM_CXMENUCHECK) + scaled(kCheckBoxGap) + text.inkRight,
                              std::max(metric(SM_CYMENUCHECK),
                                       centred(text.lineHeight, text.inkBottom))};
            break;
        case ControlKind::Button: {
            // On each side the 3-D edge, a default button's extra line and
            // the focus rectangle; the caption is centred both ways.
            const int sideX = metric(SM_CXEDGE) + metric(SM_CXBORDER) + metric(SM_CXFOCUSBORDER);
            const int sideY = metric(SM_CYEDGE) + metric(SM_CYBORDER) + metric(SM_CYFOCUSBORDER);
            c.captionNeeds = {2 * sideX + centred(text.advance, text.inkRight),
                              2 * sideY + centred(text.lineHeight, text.inkBottom)};
            break;
        }
        default:
            // A label draws its caption from its top left corner, unwrapped.
            c.captionNeeds = {text.inkRight, std::max(text.lineHeight, text.inkBottom)};
            break;
        }
        c.measuredCaption = caption;
        c.measured = true;
    }
    size.cx = std::max(size.cx, c.captionNeeds.cx);
    size.cy = std::max(size.cy, c.captionNeeds.cy);
    return size;
}

void Layout::place(Placed &c)
{
    const form::Bounds &b = c.spec->bounds;
    const SIZE size = sizeFor(c);
    int height = size.cy;
    if (isList(*c.spec))  // a list's window height includes its dropped-down entries
        height += scaled(b.height) * kVisibleListEntries;
    SetWindowPos(c.window, nullptr, scaled(b.left), scaled(b.top), size.cx, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    if (isList(*c.spec))
        fitComboHeight(c);
}

void Layout::fitCaption(HWND label)
{
    for (Placed &c : controls_)
        if (c.window == label) {
            const SIZE size = sizeFor(c);
            SetWindowPos(label, nullptr, 0, 0, size.cx, size.cy,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            return;
        }
}

// A list's closed height follows its font; its selection field is sized so
// that the closed list has the designed height. The field height read back
// need not be the one set, so the set value is corrected step by step.
void Layout::fitComboHeight(Placed &c)
{
    const int wanted = scaled(c.spec->bounds.height);
    LRESULT field = SendMessageW(c.window, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
    if (field == CB_ERR)
        return;
    for (int attempt = 0; attempt < 4; ++attempt) {
        RECT r{};
        GetWindowRect(c.window, &r);
        const int difference = wanted - (r.bottom - r.top);
        if (difference == 0 || field + difference <= 0)
            return;
        field += difference;
        SendMessageW(c.window, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
    }
}

void Layout::placeOnScreen()
{
    const form::FormSpec &spec = form::Form1Spec();
    const int width = scaled(spec.outerWidth);
    const int height = scaled(spec.outerHeight);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor))
        area = monitor.rcWork;
    const int left = area.left + (area.right - area.left - width) / 2;
    const int top = area.top + (area.bottom - area.top - height) / 2;
    SetWindowPos(window_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// --- scrolling -------------------------------------------------------------------------

// The lowest control's bottom edge, as placed.
int Layout::contentHeight() const
{
    int bottom = 0;
    for (const Placed &c : controls_) {
        RECT r{};
        GetWindowRect(c.window, &r);
        MapWindowPoints(HWND_DESKTOP, clientArea_, reinterpret_cast<POINT *>(&r), 2);
        bottom = std::max(bottom, static_cast<int>(r.bottom));
    }
    return bottom;
}

// The controls' area is as wide as the window's client area (so controls
// beyond the right edge show once the window is widened) and as tall as the
// content; when the window is shorter, it scrolls vertically.
void Layout::fitClientArea()
{
    if (fittingClientArea_ || !clientArea_)
        return;
    fittingClientArea_ = true;
    const int content = contentHeight();
    RECT client{};
    GetClientRect(window_, &client);
    const int view = client.bottom - client.top;
    scrollPosition_ = std::clamp(scrollPosition_, 0, std::max(0, content - view));

    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 0;
    info.nMax = content - 1;
    info.nPage = static_cast<UINT>(std::max(view, 0));
    info.nPos = scrollPosition_;
    SetScrollInfo(window_, SB_VERT, &info, TRUE);

    GetClientRect(window_, &client);  // the scroll bar may have come or gone
    SetWindowPos(clientArea_, nullptr, 0, -scrollPosition_, client.right - client.left,
                 std::max(content, static_cast<int>(client.bottom - client.top)),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    fittingClientArea_ = false;
}

void Layout::scroll(int request)
{
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    GetScrollInfo(window_, SB_VERT, &info);
    int position = info.nPos;
    switch (request) {
    case SB_LINEUP:
        position -= scaled(kScrollLine);
        break;
    case SB_LINEDOWN:
        position += scaled(kScrollLine);
        break;
    case SB_PAGEUP:
        position -= static_cast<int>(info.nPage);
        break;
    case SB_PAGEDOWN:
        position += static_cast<int>(info.nPage);
        break;
    case SB_TOP:
        position = 0;
        break;
    case SB_BOTTOM:
        position = info.nMax;
        break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
        position = info.nTrackPos;
        break;
    default:
        break;
    }
    scrollTo(position);
}

void Layout::scrollWheel(int delta)
{
    UINT lines = 3;
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    scrollTo(scrollPosition_ -
             MulDiv(delta, static_cast<int>(lines) * scaled(kScrollLine), WHEEL_DELTA));
}

void Layout::scrollTo(int position)
{
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE;
    GetScrollInfo(window_, SB_VERT, &info);
    const int last = std::max(0, info.nMax + 1 - static_cast<int>(info.nPage));
    position = std::clamp(position, 0, last);
    if (position == scrollPosition_)
        return;
    scrollPosition_ = position;
    info.fMask = SIF_POS;
    info.nPos = position;
    SetScrollInfo(window_, SB_VERT, &info, TRUE);
    SetWindowPos(clientArea_, nullptr, 0, -scrollPosition_, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// --- a change of DPI -------------------------------------------------------------------

void Layout::changeDpi(int dpi, const RECT &suggested)
{
    const int old = dpi_;
    // The controls get the new fonts before the old ones go.
    HFONT oldWindowFont = windowFont_;
    auto oldControlFonts = std::move(controlFonts_);
    windowFont_ = nullptr;
    controlFonts_.clear();
    dpi_ = dpi;
    try {
        createFonts();
    } catch (...) {
        destroyFonts();
        windowFont_ = oldWindowFont;
        controlFonts_ = std::move(oldControlFonts);
        dpi_ = old;
        throw;
    }
    scrollPosition_ = MulDiv(scrollPosition_, dpi, old);
    for (Placed &c : controls_) {
        SendMessageW(c.window, WM_SETFONT, reinterpret_cast<WPARAM>(fontFor(*c.spec)), FALSE);
        c.measured = false;  // captions come out differently in the new fonts
    }
    DeleteObject(oldWindowFont);
    for (auto &entry : oldControlFonts)
        DeleteObject(entry.second);
    placeControls();
    SetWindowPos(window_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    fitClientArea();
    InvalidateRect(window_, nullptr, TRUE);
}

}  // namespace win32ui
