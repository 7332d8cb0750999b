#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

inline constexpr const char* NSPasteboardTypeString = "public.utf8-plain-text";

/// One pasteboard item: its data per type, in the item's type order.
struct PasteboardItem {
    std::vector<std::pair<std::string, std::string>> dataByType;
};

/// The general pasteboard.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    /// The items on the pasteboard with all their types and data.
    virtual std::vector<PasteboardItem> items() = 0;
    /// The change count: clearContents (or another application taking the pasteboard) increments it; writes
    /// that follow a clear belong to the same change.
    virtual int64_t changeCount() = 0;
    /// clearContents: empties the pasteboard; returns the new change count.
    virtual int64_t clearContents() = 0;
    /// setString(_:forType:): false when the platform refused.
    virtual bool setString(const std::string& text, const std::string& type) = 0;
    /// writeObjects: false when the platform refused.
    virtual bool writeObjects(const std::vector<PasteboardItem>& items) = 0;
    /// Waits until an application has read what was last written, or the time is up; false when this pasteboard
    /// cannot tell who reads it, and the caller must pause on its own for the reader.
    virtual bool awaitRead(double timeoutSeconds) {
        (void)timeoutSeconds;
        return false;
    }
};

}  // namespace corvane
