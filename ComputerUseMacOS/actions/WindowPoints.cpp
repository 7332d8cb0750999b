/*
 * Turns window-local points into screen points by adding the window's origin: (10, 20) in a window
 * at (100, 50) becomes (110, 70).
 */
#include "ComputerUseMacOS/actions/Actions.hpp"

namespace corvane::actions {

CGPoint screenPoint(const Snapshot& snapshot, double x, double y) {
    return CGPoint{snapshot.windowBounds.minX() + x, snapshot.windowBounds.minY() + y};
}

CGPoint screenCentre(const Snapshot& snapshot, const CGRect& localFrame) {
    return screenPoint(snapshot, localFrame.minX() + localFrame.width() / 2,
                       localFrame.minY() + localFrame.height() / 2);
}

}  // namespace corvane::actions
