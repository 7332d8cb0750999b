#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

/// The installed applications' desktop entries (the `.desktop` files of the XDG data directories' `applications`
/// folders): the names the desktop's menus show for programs whose windows name them otherwise (a browser's
/// WM_CLASS instance is its window role or its profile). Read once, and again when one of the folders changes.
/// Not thread-safe: its owner serialises calls.
class DesktopEntries {
public:
    /// What a window says about its program.
    struct Program {
        std::optional<std::string> applicationId;  ///< the toolkit's application id
        std::string className;                     ///< WM_CLASS class
        std::string instanceName;                  ///< WM_CLASS instance
        std::string executable;                    ///< the process's executable's file name
    };

    /// The `Name` of the program's entry: the entry named by its application id, else the one whose
    /// `StartupWMClass` is its WM_CLASS class or instance, else the one named (ignoring case) by its class,
    /// instance or executable. None when no entry fits. Hidden entries do not count.
    std::optional<std::string> nameOf(const Program& program);

private:
    struct Entry {
        std::string id;  ///< the file name without ".desktop"
        std::string name;
        std::string startupWMClass;
    };
    void refreshIfChanged();

    std::vector<std::pair<std::string, std::time_t>> folders_;  ///< read folders and their modification times
    std::vector<Entry> entries_;                                ///< in precedence order (user's first)
};

}  // namespace corvane
