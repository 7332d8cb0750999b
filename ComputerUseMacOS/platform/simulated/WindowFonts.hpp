#pragma once

#include <mutex>
#include <string>
#include <vector>

typedef struct _PangoContext PangoContext;
typedef struct _PangoFontMap PangoFontMap;

namespace corvane::simulated {

/// The fonts simulated windows are drawn with: a private font configuration holding only the project's font
/// files (one sans-serif family with Latin and Chinese coverage, one colour emoji font), so a screenshot does
/// not depend on the other fonts a machine has installed.
class WindowFonts {
public:
    /// The family every label is set in.
    static constexpr const char* family = "WenQuanYi Micro Hei";

    /// Built on first use and kept for the life of the process (font maps are costly to build and the
    /// libraries keep caches for them anyway).
    static WindowFonts& shared();

    /// Pango font maps are not safe to use from two threads at once; capture runs on request threads and on
    /// capture workers, so every drawing with these fonts holds this lock.
    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

    /// A new text context on the private fonts with the pinned font options; the caller unrefs it.
    PangoContext* createContext() const;

    /// The font files that could not be loaded (empty when the configuration is complete).
    const std::vector<std::string>& missingFiles() const { return missing_; }
    /// The families the private configuration offers, for checks that nothing else leaks in.
    std::vector<std::string> families() const;
    /// How many characters of a UTF-8 text no configured font has a glyph for.
    int missingGlyphs(const std::string& text);

private:
    WindowFonts();

    std::mutex mutex_;
    PangoFontMap* fontMap_ = nullptr;
    std::vector<std::string> missing_;
};

}  // namespace corvane::simulated
