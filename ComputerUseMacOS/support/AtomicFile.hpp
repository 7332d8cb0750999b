#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

/// Replaces the file at `path` with `contents` so that a reader sees the old file or the whole new one, never
/// a part: writes a temporary file in the same directory, flushes it to disk, then renames it over the target.
/// The new file gets the usual permissions for a created file (0666 less the umask). Returns none on success,
/// else a description of what failed; on failure no temporary file is left behind and the target is untouched.
std::optional<std::string> writeFileAtomically(const std::string& path, std::string_view contents);

}  // namespace corvane
