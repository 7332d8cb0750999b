#include "ComputerUseMacOS/platform/native/DesktopEntries.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace corvane {
namespace {

/// The `applications` folders of the XDG base directories, the user's first.
std::vector<std::string> applicationFolders() {
    std::vector<std::string> folders;
    const char* home = std::getenv("HOME");
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && *dataHome) folders.push_back(std::string(dataHome) + "/applications");
    else if (home && *home) folders.push_back(std::string(home) + "/.local/share/applications");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::istringstream dirs(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty()) folders.push_back(dir + "/applications");
    }
    return folders;
}

std::time_t modificationTime(const std::string& path) {
    struct stat info{};
    return stat(path.c_str(), &info) == 0 ? info.st_mtime : 0;
}

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

void DesktopEntries::refreshIfChanged() {
    std::vector<std::pair<std::string, std::time_t>> folders;
    for (std::string& folder : applicationFolders()) {
        const std::time_t stamp = modificationTime(folder);
        folders.emplace_back(std::move(folder), stamp);
    }
    if (folders == folders_) return;
    folders_ = std::move(folders);
    entries_.clear();
    std::set<std::string> seen;  // an entry of the user's hides the system's of the same id
    for (const auto& [folder, stamp] : folders_) {
        if (stamp == 0) continue;
        std::error_code error;
        std::vector<std::filesystem::path> files;
        for (const auto& file : std::filesystem::directory_iterator(folder, error)) {
            if (file.path().extension() == ".desktop") files.push_back(file.path());
        }
        std::sort(files.begin(), files.end());
        for (const std::filesystem::path& path : files) {
            Entry entry{path.stem().string(), {}, {}};
            if (!seen.insert(entry.id).second) continue;
            std::ifstream in(path);
            bool mainGroup = false, hidden = false;
            for (std::string line; std::getline(in, line);) {
                if (!line.empty() && line.front() == '[') {
                    mainGroup = line.rfind("[Desktop Entry]", 0) == 0;
                    continue;
                }
                if (!mainGroup) continue;
                if (line.rfind("Name=", 0) == 0) entry.name = line.substr(5);
                else if (line.rfind("StartupWMClass=", 0) == 0) entry.startupWMClass = line.substr(15);
                else if (line == "Hidden=true") hidden = true;
            }
            if (!hidden && !entry.name.empty()) entries_.push_back(std::move(entry));
        }
    }
}

std::optional<std::string> DesktopEntries::nameOf(const Program& program) {
    refreshIfChanged();
    auto first = [&](auto&& fits) -> std::optional<std::string> {
        for (const Entry& entry : entries_) {
            if (fits(entry)) return entry.name;
        }
        return std::nullopt;
    };
    if (program.applicationId && !program.applicationId->empty()) {
        if (auto name = first([&](const Entry& e) { return e.id == *program.applicationId; })) return name;
    }
    if (auto name = first([&](const Entry& e) {
            return !e.startupWMClass.empty() && (equalIgnoringCase(e.startupWMClass, program.className) ||
                                                 equalIgnoringCase(e.startupWMClass, program.instanceName));
        })) {
        return name;
    }
    for (const std::string* candidate : {&program.className, &program.instanceName, &program.executable}) {
        if (candidate->empty()) continue;
        if (auto name = first([&](const Entry& e) { return equalIgnoringCase(e.id, *candidate); })) return name;
    }
    return std::nullopt;
}

}  // namespace corvane
