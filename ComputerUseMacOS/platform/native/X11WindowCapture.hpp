#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "ComputerUseMacOS/platform/Capture.hpp"

struct _XDisplay;

namespace corvane {

/// A rectangle of whole pixels in root coordinates.
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};

/// Whether any of the windows above (their frames) hides part of the window that the screen shows: its frame
/// cut to the screen. A window entirely off the screen is not covered; it is not on the screen at all.
bool isCovered(const PixelRect& window, const PixelRect& screen, const std::vector<PixelRect>& above);

/// Window images on an X server: the window's own pixels from the Composite extension, else the screen.
///
/// Without a compositing manager, the server draws windows straight onto the screen, where a window covered by
/// another has no pixels of its own. So on its first capture a top-level window is redirected (automatically:
/// the server keeps its pixels in a pixmap of its own and still draws the screen from it) and stays so while
/// it lives; the server drops the redirection with the window, or with this connection. Where a compositing
/// manager already redirects the window, its pixmap is read as it is.
///
/// A new pixmap starts as a copy of the screen: where a window is covered when it is redirected, the pixmap
/// shows the cover until the application has drawn the window again, which the server asks it to do at once.
/// Until the repaint allowance has passed, such a window's image is the screen's, marked covered.
///
/// Not thread-safe: the caller holds the display's lock across every call.
class X11WindowCapture {
public:
    X11WindowCapture(_XDisplay* display, unsigned long root);
    X11WindowCapture(const X11WindowCapture&) = delete;
    X11WindowCapture& operator=(const X11WindowCapture&) = delete;

    /// The image of a viewable client window and its frame (`frame`, root coordinates): its own pixels where
    /// the server can give them, else what the screen shows of it, marked covered when windows above it hide
    /// part of it. None when neither can be read.
    std::optional<Bitmap> windowImage(unsigned long client, const PixelRect& frame);
    /// Whether a 1×1 image of the root window can be read.
    bool canReadImages();

private:
    /// The window that is a child of the root and holds the client: the window manager's frame, if any.
    std::optional<unsigned long> topLevelOf(unsigned long client);
    /// The top-level window's own pixels; none when the server holds none (the window is not redirected).
    std::optional<Bitmap> ownPixels(unsigned long topLevel);
    std::optional<Bitmap> screenPixels(const PixelRect& frame);
    /// The frames of the viewable windows stacked above the top-level window.
    std::vector<PixelRect> framesAbove(unsigned long topLevel);
    PixelRect screen();

    _XDisplay* display_;
    unsigned long root_;
    bool composite_ = false;  ///< the server names windows' pixmaps
    /// How long after its redirection a window's pixmap is not trusted where the window is covered.
    static constexpr std::chrono::milliseconds repaintAllowance{500};
    /// The top-level windows this connection redirected within the allowance, and when.
    std::map<unsigned long, std::chrono::steady_clock::time_point> redirectedAt_;
};

}  // namespace corvane
