#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ComputerUseMacOS/platform/Pasteboard.hpp"

namespace corvane {

/// The X11 CLIPBOARD selection as the pasteboard, from an unmapped window of the provider's own on its own display
/// connection, served by its own thread so that an application's request is answered while the request path waits.
/// Text is served as UTF8_STRING, text/plain;charset=utf-8 and STRING (Latin-1), and by INCR when it is larger
/// than the server takes in one request. Items read the current owner's every target with its data (images and
/// file lists too, within a bound of 16 MB in all), so that what they held can be served again, under the same
/// types, after a paste. The change count moves whenever another client takes the selection (XFixes notifications,
/// else the selection's loss) and when this takes it. Without a display the pasteboard is empty and refuses writes.
class X11Pasteboard final : public Pasteboard {
public:
    X11Pasteboard();
    ~X11Pasteboard() override;
    X11Pasteboard(const X11Pasteboard&) = delete;
    X11Pasteboard& operator=(const X11Pasteboard&) = delete;

    std::vector<PasteboardItem> items() override;
    int64_t changeCount() override;
    int64_t clearContents() override;
    bool setString(const std::string& text, const std::string& type) override;
    /// Serves the items' data under their types; false as well when the last owner's items were read only in
    /// part (a target refused, did not answer or went over the bound), as what it held is then not all back.
    bool writeObjects(const std::vector<PasteboardItem>& items) override;
    bool awaitRead(double timeoutSeconds) override;

    /// The most the items keep of another owner's data, in all targets together.
    static constexpr size_t savedBytesLimit = 16u << 20;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace corvane
