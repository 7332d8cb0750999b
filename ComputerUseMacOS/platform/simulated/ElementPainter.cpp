/*
 * Draws one simulated accessibility element at a time onto a canvas, choosing the look from the
 * element's role string. paint is the dispatcher: it hands the box to a routine for that role,
 * fills a plain background, or falls back to the element's text. Those routines read stored
 * attributes through the small helpers at the top, bring the text into valid bounded UTF-8, take a
 * style from textStyle and pass both to the canvas. Inherited state such as disabled, selected,
 * link or heading travels in an ElementContext, which contextForChildren copies and adjusts for
 * the level below. paint does not descend into children, so a container has to be painted before
 * its contents or its fill would cover them.
 */
#include "ComputerUseMacOS/platform/simulated/ElementPainter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include <glib.h>

namespace corvane::simulated {
namespace {

// The colour channels are given as 0 to 255 and stored as 0 to 1, while alpha is already a
// fraction: rgb(0, 0, 0, 0.12) is black at 12 percent.
constexpr Colour rgb(int r, int g, int b, double a = 1) { return {r / 255.0, g / 255.0, b / 255.0, a}; }

// Passed where a canvas call asks for both a fill and a border but the shape should have only one
// of them.
constexpr Colour transparent{0, 0, 0, 0};
constexpr Colour white = rgb(255, 255, 255);
constexpr Colour windowBackground = rgb(236, 236, 236);
constexpr Colour titleBarFill = rgb(226, 226, 228);
constexpr Colour separator = rgb(196, 196, 198);
constexpr Colour controlBorder = rgb(182, 182, 188);
constexpr Colour fieldBorder = rgb(170, 170, 176);
constexpr Colour disabledFace = rgb(244, 244, 246), disabledBorder = rgb(212, 212, 216);
constexpr Colour textColour = rgb(29, 29, 31);
constexpr Colour secondaryText = rgb(128, 128, 134);
constexpr Colour disabledText = rgb(170, 170, 176);
constexpr Colour accent = rgb(10, 108, 255);
constexpr Colour textSelection = rgb(180, 213, 254);
constexpr Colour linkColour = rgb(11, 87, 208);
constexpr Colour toolbarFill = rgb(228, 228, 230);
constexpr Colour tabBarFill = rgb(218, 218, 222), selectedTab = rgb(246, 246, 247);
constexpr Colour trackFill = rgb(208, 208, 212);
constexpr Colour scrollThumb = rgb(160, 160, 166);
constexpr Colour imageFill = rgb(214, 224, 236), imageInk = rgb(120, 140, 170);

// Label heights are judged against this too, so changing it moves the point at which label
// switches to paragraph flow.
constexpr double baseSize = 13;
constexpr double titleBarHeight = 28;
constexpr double padding = 8;

// Longest text a control is drawn with: far more than any frame shows, and a bound on the shaping work a
// scene with megabytes of text could ask for.
constexpr size_t maxLineBytes = 4096;
// Larger than the single-line limit because text areas and labels can run over several lines.
constexpr size_t maxDocumentBytes = 32768;
// Caps both the bullets drawn for a secure field and, times four, the bytes of its value that are
// converted.
constexpr int64_t maxBullets = 512;

// Gives null both for an attribute that is absent and for one stored with an error, so the callers
// need only one check and fall back the same way in both cases.
const StoredValue* answered(const SimElement& e, std::string_view attribute) {
    const StoredValue* stored = e.attribute(attribute);
    return stored && stored->error == AXError::success ? stored : nullptr;
}

/// An attribute as the application would show it: strings as they are, numbers written out.
std::string shown(const SimElement& e, std::string_view attribute) {
    const StoredValue* stored = answered(e, attribute);
    if (!stored) return {};
    const AXValue& v = stored->value;
    if (auto* s = v.get<std::string>()) return *s;
    if (auto* i = v.get<int64_t>()) return std::to_string(*i);
    if (auto* d = v.get<double>()) {
        char buffer[32];
        // %g keeps six significant digits and drops trailing zeros, so 0.5 is written as 0.5 and
        // 1234567.0 as 1.23457e+06. The result fits the 32 bytes easily.
        std::snprintf(buffer, sizeof buffer, "%g", *d);
        return buffer;
    }
    if (auto* url = v.get<AXURL>()) return url->absoluteString;
    // A value of another kind, such as a boolean or a range, has no text form here. The empty
    // result makes firstShown move on to its next attribute.
    return {};
}

// Reads an attribute as a double whichever numeric kind it was stored as, with booleans as 1 and
// 0. Text is not parsed: a stored string "5" gives no number, and the caller's default applies.
std::optional<double> number(const SimElement& e, std::string_view attribute) {
    const StoredValue* stored = answered(e, attribute);
    if (!stored) return std::nullopt;
    if (auto* i = stored->value.get<int64_t>()) return static_cast<double>(*i);
    // Infinity and NaN count as missing, so they cannot reach the coordinate arithmetic, where
    // std::clamp would let a NaN through.
    if (auto* d = stored->value.get<double>()) return std::isfinite(*d) ? std::optional(*d) : std::nullopt;
    if (auto* b = stored->value.get<bool>()) return *b ? 1.0 : 0.0;
    return std::nullopt;
}

// Any nonzero number is true, so a value of 2 counts as set. Missing attributes and text are
// false.
bool flag(const SimElement& e, std::string_view attribute) { return number(e, attribute).value_or(0) != 0; }

/// The first of the attributes with text to show.
std::string firstShown(const SimElement& e, std::initializer_list<std::string_view> attributes) {
    // The list order is the order of preference, and an attribute that is present but empty is
    // passed over like a missing one.
    for (auto attribute : attributes)
        if (std::string text = shown(e, attribute); !text.empty()) return text;
    return {};
}

/// Valid UTF-8 (invalid bytes become U+FFFD), cut to at most `maxBytes` at a character boundary.
std::string displayable(std::string_view text, size_t maxBytes) {
    // Cutting before the conversion bounds its cost for huge input. The four spare bytes matter
    // because a UTF-8 character has at most four: one split by this first cut starts beyond
    // maxBytes, so the replacement characters it turns into are removed by the second cut below.
    text = text.substr(0, maxBytes + 4);
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(valid);
    g_free(valid);
    // Needed even after the first cut, because an invalid byte grows to the three bytes of U+FFFD.
    if (out.size() > maxBytes) {
        // out[cut] is the first byte to be dropped. If it is a continuation byte, the cut would
        // split a character, so it moves back to that character's lead byte. With maxBytes 4,
        // "abc€" has its euro sign in bytes 3 to 5, so the cut goes from 4 to 3 and leaves "abc".
        size_t cut = maxBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return out;
}

/// The byte offset of a UTF-16 offset in valid UTF-8 text (clamped to the text).
size_t byteOffset(const std::string& text, int64_t utf16) {
    // Walks one character at a time, since the two encodings have no fixed ratio. In "a😀b", offset
    // 3 passes one unit for the letter and two for the emoji and ends at byte 5. An offset inside
    // the emoji also ends after it, and a negative offset gives 0.
    size_t at = 0;
    while (at < text.size() && utf16 > 0) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte alone tells the length of the character. This holds only for valid UTF-8,
        // so the text has to come from displayable.
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // Characters of four bytes lie outside the basic plane and take a surrogate pair in
        // UTF-16; shorter ones take a single unit.
        utf16 -= length == 4 ? 2 : 1;
        at = std::min(text.size(), at + length);
    }
    return at;
}

// The size stops at zero when the margins exceed the box, but the origin still moves by the full
// margin: a box 10 wide with dx 8 becomes 0 wide, starting 8 further right.
CGRect inset(const CGRect& r, double dx, double dy) {
    return {{r.minX() + dx, r.minY() + dy}, {std::max(0.0, r.width() - 2 * dx), std::max(0.0, r.height() - 2 * dy)}};
}

// x is the left edge of the result, and only the vertical position is centred. The side shrinks to
// the box height, so callers that centre it horizontally must apply the same limit.
CGRect square(const CGRect& box, double side, double x) {
    side = std::min(side, box.height());
    return {{x, box.minY() + (box.height() - side) / 2}, {side, side}};
}

}  // namespace

// Colour has a strict precedence: disabled wins over selected, and selected over the link or
// normal colour. Selected text is white because it sits on the accent fill. A link keeps its
// underline in every state, and a heading changes only size and weight.
TextStyle ElementPainter::textStyle(const ElementContext& context, TextStyle::Flow flow, TextStyle::Align align) const {
    TextStyle style;
    style.flow = flow;
    style.align = align;
    style.size = baseSize;
    style.colour = context.disabled ? disabledText : context.selected ? white : textColour;
    if (context.text == ElementContext::Text::link) {
        style.underline = true;
        if (!context.disabled && !context.selected) style.colour = linkColour;
    }
    if (context.text == ElementContext::Text::heading) {
        style.size = 22;
        style.bold = true;
    }
    return style;
}

// Either sign is enough: the element's own subrole, or a tab group as its direct parent. A parent
// that cannot be found simply means no.
bool ElementPainter::isTab(const SimElement& e) const {
    if (auto* subrole = answered(e, "AXSubrole"); subrole && subrole->value == AXValue("AXTabButton")) return true;
    const SimElement* parent = s_.element(e.parent);
    return parent && parent->hasRole("AXTabGroup");
}

// Disabled and selected only accumulate on the way down, so a child cannot clear what an ancestor
// set. The text kind is replaced instead: a link inside a heading is styled as a link at the base
// size. Working on a copy keeps siblings from affecting each other.
ElementContext ElementPainter::contextForChildren(const SimElement& e, const ElementContext& context, bool disabled) {
    ElementContext inner = context;
    inner.disabled = context.disabled || disabled;
    if ((e.hasRole("AXRow") || e.hasRole("AXCell") || e.hasRole("AXMenuItem")) && flag(e, "AXSelected"))
        inner.selected = true;
    if (e.hasRole("AXLink")) inner.text = ElementContext::Text::link;
    if (e.hasRole("AXHeading")) inner.text = ElementContext::Text::heading;
    return inner;
}

void ElementPainter::windowFrame(const CGRect& bounds, const SimElement* root) {
    canvas_.fillRect(bounds, windowBackground);
    // Without a root element there is no title to show, so the plain background is the whole
    // result.
    if (!root) return;
    const CGRect bar{bounds.origin, {bounds.width(), std::min(titleBarHeight, bounds.height())}};
    canvas_.fillRect(bar, titleBarFill);
    // A stroke is centred on its coordinates, so moving it up by half a hairline keeps it wholly
    // inside the bar.
    canvas_.line({bar.minX(), bar.maxY() - canvas_.hairline() / 2}, {bar.maxX(), bar.maxY() - canvas_.hairline() / 2},
                 separator, canvas_.hairline());
    const Colour buttons[] = {rgb(255, 95, 87), rgb(254, 188, 46), rgb(40, 200, 64)};
    for (int i = 0; i < 3; ++i)
        canvas_.circle({bar.minX() + 14 + 20 * i, bar.minY() + bar.height() / 2}, 6, buttons[i], rgb(0, 0, 0, 0.12),
                       canvas_.hairline());
    TextStyle title = textStyle({}, TextStyle::Flow::label, TextStyle::Align::centre);
    title.bold = true;
    // The three circles are centred 14, 34 and 54 from the left with radius 6, so they end at 60.
    // The margin of 76 clears them, and using it on both sides keeps the title centred in the
    // window.
    canvas_.text(inset(bar, 76, 0), displayable(shown(*root, "AXTitle"), maxLineBytes), title);
    // These lines lie exactly on the window's edges, so half of each falls outside. Doubling the
    // width leaves one full hairline inside. They come last so that the title bar fill does not
    // cover them.
    canvas_.line({bounds.minX(), bounds.minY()}, {bounds.minX(), bounds.maxY()}, separator, 2 * canvas_.hairline());
    canvas_.line({bounds.maxX(), bounds.minY()}, {bounds.maxX(), bounds.maxY()}, separator, 2 * canvas_.hairline());
    canvas_.line({bounds.minX(), bounds.maxY()}, {bounds.maxX(), bounds.maxY()}, separator, 2 * canvas_.hairline());
}

// box is where to draw, already worked out by the caller, and context describes the surroundings
// of the element. An element without a role gets an empty role name and ends in the last branch,
// where a leaf still shows its text.
void ElementPainter::paint(const SimElement& e, const CGRect& box, const ElementContext& context, bool focused) {
    const std::string* roleName = e.role();
    const std::string_view role = roleName ? std::string_view(*roleName) : std::string_view();
    const bool leaf = e.children.empty();
    if (role == "AXButton") {
        button(e, box, context, false);
    } else if (role == "AXMenuButton") {
        button(e, box, context, true);
    } else if (role == "AXPopUpButton") {
        popUpButton(e, box, context);
    } else if (role == "AXTextField" || role == "AXSearchField" || role == "AXTextArea" || role == "AXComboBox" ||
               role == "AXSecureTextField") {
        textField(e, box, context, focused);
    } else if (role == "AXStaticText") {
        label(e, box, context);
    } else if (role == "AXHeading" || role == "AXLink") {
        // With children present nothing is drawn here, as the children carry the text and drawing
        // both would overlap. A leaf has to style itself, and contextForChildren is what turns the
        // surrounding context into link or heading style.
        if (leaf) label(e, box, contextForChildren(e, context, false));
    } else if (role == "AXCheckBox") {
        checkBox(e, box, context);
    } else if (role == "AXRadioButton") {
        // Tabs share the radio button role, so only isTab can tell them apart.
        if (isTab(e)) tab(e, box, context);
        else radioButton(e, box, context);
    } else if (role == "AXSlider") {
        slider(e, box, context, false);
    } else if (role == "AXProgressIndicator") {
        slider(e, box, context, true);
    } else if (role == "AXScrollArea") {
        canvas_.roundedRect(box, 0, white, separator, canvas_.hairline());
    } else if (role == "AXWebArea" || role == "AXTable" || role == "AXOutline" || role == "AXList" ||
               role == "AXBrowser" || role == "AXGrid") {
        canvas_.fillRect(box, white);
    } else if (role == "AXScrollBar") {
        scrollBar(e, box);
    } else if (role == "AXToolbar") {
        canvas_.fillRect(box, toolbarFill);
        canvas_.line({box.minX(), box.maxY() - canvas_.hairline() / 2}, {box.maxX(), box.maxY() - canvas_.hairline() / 2},
                     separator, canvas_.hairline());
    } else if (role == "AXRow" || role == "AXOutlineRow" || role == "AXCell") {
        // An unselected row draws nothing and lets the container's fill show through. The grey of
        // a disabled selection goes with the disabled text colour, which textStyle prefers over
        // white.
        if (flag(e, "AXSelected")) canvas_.fillRect(box, context.disabled ? disabledBorder : accent);
    } else if (role == "AXTabGroup" || role == "AXSheet" || role == "AXPopover" || role == "AXDrawer") {
        canvas_.roundedRect(box, 6, role == "AXTabGroup" ? rgb(228, 228, 230) : windowBackground, controlBorder,
                            canvas_.hairline());
    } else if (role == "AXMenu") {
        canvas_.roundedRect(box, 6, rgb(250, 250, 250), rgb(0, 0, 0, 0.25), canvas_.hairline());
    } else if (role == "AXMenuItem") {
        menuItem(e, box, context);
    } else if (role == "AXImage") {
        image(box);
    } else if (role == "AXDisclosureTriangle") {
        disclosureTriangle(e, box, context);
    } else if (role == "AXSplitter") {
        // Filled with the same colour as the hairlines, so a splitter reads as a thicker version
        // of them.
        canvas_.fillRect(box, separator);
    } else if (leaf && role != "AXGroup" && role != "AXRadioGroup" && role != "AXSplitGroup" && role != "AXCell") {
        // A control of a role this desktop does not draw still shows its text, so nothing it says is lost.
        label(e, box, context);
    }
}

void ElementPainter::button(const SimElement& e, const CGRect& box, const ElementContext& context, bool menuArrow) {
    // Limited to half the height, so that the corners of a low button do not overlap.
    const double radius = std::min(6.0, box.height() / 2);
    canvas_.roundedRect(box, radius, context.disabled ? disabledFace : white,
                        context.disabled ? disabledBorder : controlBorder, canvas_.hairline() * 1.5);
    // Narrow buttons give up most of their padding to leave room for a glyph or short word: at 24
    // wide, 20 remain for text instead of 8.
    CGRect textBox = inset(box, box.width() < 48 ? 2 : padding, 0);
    // At 28 or less the arrow is left out, since it would take most of the space the title needs.
    if (menuArrow && box.width() > 28) {
        const double x = box.maxX() - 12, y = box.minY() + box.height() / 2;
        canvas_.polyline({{x - 3.5, y - 1.5}, {x, y + 2}, {x + 3.5, y - 1.5}},
                         context.disabled ? disabledText : textColour, 1.5);
        // Taking the width from the right only makes the title centre in the space left of the
        // arrow rather than in the whole button.
        textBox.size.width = std::max(0.0, textBox.width() - 14);
    }
    canvas_.text(textBox, displayable(firstShown(e, {"AXTitle", "AXDescription"}), maxLineBytes),
                 textStyle(context, TextStyle::Flow::label, TextStyle::Align::centre));
}

void ElementPainter::popUpButton(const SimElement& e, const CGRect& box, const ElementContext& context) {
    canvas_.roundedRect(box, std::min(6.0, box.height() / 2), context.disabled ? disabledFace : white,
                        context.disabled ? disabledBorder : controlBorder, canvas_.hairline() * 1.5);
    // The arrow plate takes at most a third of the width, so a button 30 wide has a plate of 10.
    const double arrowWidth = std::min(20.0, box.width() / 3);
    const CGRect arrow{{box.maxX() - arrowWidth - 3, box.minY() + 3}, {arrowWidth, std::max(0.0, box.height() - 6)}};
    canvas_.roundedRect(arrow, 4, context.disabled ? disabledBorder : accent, transparent, 0);
    const double cx = arrow.minX() + arrow.width() / 2, cy = arrow.minY() + arrow.height() / 2;
    canvas_.polyline({{cx - 3, cy - 2}, {cx, cy - 5}, {cx + 3, cy - 2}}, white, 1.5);
    canvas_.polyline({{cx - 3, cy + 2}, {cx, cy + 5}, {cx + 3, cy + 2}}, white, 1.5);
    // The text ends 4 before the plate. For a box 100 wide at x 0, the plate starts at 77 and the
    // text runs from 8 to 73.
    const CGRect textBox{{box.minX() + padding, box.minY()},
                         {std::max(0.0, arrow.minX() - box.minX() - padding - 4), box.height()}};
    // The value comes first because it holds the current choice; the title stands in when there is
    // none.
    canvas_.text(textBox, displayable(firstShown(e, {"AXValue", "AXTitle"}), maxLineBytes),
                 textStyle(context, TextStyle::Flow::label, TextStyle::Align::start));
}

void ElementPainter::textField(const SimElement& e, const CGRect& box, const ElementContext& context, bool focused) {
    const bool area = e.hasRole("AXTextArea");
    const bool search = e.hasRole("AXSearchField");
    const StoredValue* subrole = answered(e, "AXSubrole");
    // Secure fields can be marked by role or by subrole, and either one must lead to bullets
    // instead of the value.
    const bool secure = e.hasRole("AXSecureTextField") || (subrole && subrole->value == AXValue("AXSecureTextField"));
    canvas_.roundedRect(box, search ? box.height() / 2 : area ? 2 : 4, context.disabled ? disabledFace : white,
                        context.disabled ? disabledBorder : fieldBorder, canvas_.hairline() * 1.5);
    CGRect textBox = area ? inset(box, 6, 4) : inset(box, padding, 0);
    if (search && box.width() > 40) {
        const double cx = box.minX() + 13, cy = box.minY() + box.height() / 2 - 1;
        canvas_.circle({cx, cy}, 4.5, transparent, secondaryText, 1.4);
        canvas_.line({cx + 3.2, cy + 3.2}, {cx + 6.5, cy + 6.5}, secondaryText, 1.6);
        // The lens and its handle end 19.5 from the left edge, so starting at 24 keeps the text
        // clear of them.
        textBox = {{box.minX() + 24, box.minY()}, {std::max(0.0, box.width() - 24 - padding), box.height()}};
    }
    if (e.hasRole("AXComboBox") && box.width() > 40) {
        const double x = box.maxX() - 12, y = box.minY() + box.height() / 2;
        canvas_.polyline({{x - 3.5, y - 1.5}, {x, y + 2}, {x + 3.5, y - 1.5}}, textColour, 1.5);
        textBox.size.width = std::max(0.0, textBox.width() - 16);
    }

    const std::string raw = shown(e, "AXValue");
    std::optional<AXRange> selection;
    // The stored selection is used only while the field has focus, so an unfocused field shows
    // neither a caret nor a highlight.
    if (const StoredValue* range = answered(e, "AXSelectedTextRange"); focused && range && range->value.is<AXRange>())
        selection = *range->value.get<AXRange>();
    const auto flow = area ? TextStyle::Flow::document : TextStyle::Flow::line;
    TextStyle style = textStyle(context, flow, TextStyle::Align::start);
    std::string text;
    std::optional<TextMark> mark;
    // Four bytes for each of the 512 bullets is enough input whatever the characters are, as none
    // takes more than four.
    if (secure) {
        // One bullet a character, as a secure field hides what it holds.
        const std::string valid = displayable(raw, maxBullets * 4);
        const int64_t characters = std::min<int64_t>(g_utf8_strlen(valid.c_str(), -1), maxBullets);
        for (int64_t i = 0; i < characters; ++i) text += "\u2022";
        if (selection) {
            // The selection refers to the real value, so it must be moved onto the bullets: UTF-16
            // offset to byte, byte to character count, then times 3, the UTF-8 length of a bullet.
            // In "a😀b", offset 3 is byte 5, which is two characters and so byte 6 of the bullets.
            auto bullets = [&](int64_t utf16) {
                const size_t byte = byteOffset(valid, utf16);
                return 3 * static_cast<size_t>(g_utf8_pointer_to_offset(valid.c_str(), valid.c_str() + byte));
            };
            mark = TextMark{bullets(selection->location), bullets(selection->location + selection->length)};
        }
    } else {
        // A single line is converted at its full length because the piece to show depends on the
        // caret, which may be far in. A text area is shown from the top, so it can be cut at once.
        std::string valid = displayable(raw, area ? maxDocumentBytes : raw.size());
        size_t start = 0;
        if (selection) {
            // The end of the selection is taken as the caret. With the caret at byte 10000 of a
            // long line, the piece starts at 10000 - 2048 = 7952 and the caret becomes 2048 within
            // it.
            const size_t caret = byteOffset(valid, selection->location + selection->length);
            // A long single line is cut around the caret, which is what a field shows of it.
            if (!area && valid.size() > maxLineBytes && caret > maxLineBytes / 2) start = caret - maxLineBytes / 2;
            while (start > 0 && (static_cast<unsigned char>(valid[start]) & 0xC0) == 0x80) --start;
            // Offsets become relative to the piece that is shown. A selection that begins before
            // it is clamped to 0, which also avoids wrapping the unsigned subtraction.
            auto relative = [&](size_t byte) { return byte >= start ? byte - start : 0; };
            mark = TextMark{relative(byteOffset(valid, selection->location)), relative(caret)};
        }
        text = displayable(std::string_view(valid).substr(start), area ? maxDocumentBytes : maxLineBytes);
    }
    // The placeholder replaces an empty value. An unfocused field is then finished, while a
    // focused one goes on with an empty mark so that its caret still appears over the placeholder.
    if (text.empty()) {
        TextStyle placeholder = style;
        placeholder.colour = context.disabled ? disabledText : secondaryText;
        canvas_.text(textBox, displayable(shown(e, "AXPlaceholderValue"), maxLineBytes), placeholder);
        if (!focused) return;
        if (!mark) mark = TextMark{};
    }
    // A mark whose start is before its end is a selection and gets the pale highlight; one with no
    // length is a caret and gets the accent colour.
    canvas_.text(textBox, text, style, mark, mark && mark->start < mark->end ? textSelection : accent);
}

void ElementPainter::label(const SimElement& e, const CGRect& box, const ElementContext& context) {
    // The box must be about two and a half lines high before text is laid out as a paragraph: 2.5
    // * 13 = 32.5, or 55.25 for a heading, whose font is larger by about 1.7.
    const auto flow = box.height() >= 2.5 * baseSize * (context.text == ElementContext::Text::heading ? 1.7 : 1)
                          ? TextStyle::Flow::paragraph
                          : TextStyle::Flow::label;
    canvas_.text(box, displayable(firstShown(e, {"AXValue", "AXTitle", "AXDescription"}), maxDocumentBytes),
                 textStyle(context, flow, TextStyle::Align::start));
}

void ElementPainter::checkBox(const SimElement& e, const CGRect& box, const ElementContext& context) {
    const std::string title = displayable(shown(e, "AXTitle"), maxLineBytes);
    // With no title the mark is centred in the box; otherwise it sits 2 from the left, with the
    // text after it. The limit of 14 or the box height repeats the one in square, so the centring
    // matches the mark's real size: 40 wide and 20 high puts it 13 in.
    const CGRect mark = square(box, 14, title.empty() ? box.minX() + (box.width() - std::min(14.0, box.height())) / 2
                                                      : box.minX() + 2);
    // Read as a number rather than a flag because there are three states: 0 is off, 2 draws a dash
    // for mixed, and another nonzero value draws a tick.
    const double state = number(e, "AXValue").value_or(0);
    const bool on = state != 0;
    const Colour fill = context.disabled ? (on ? disabledBorder : disabledFace) : on ? accent : white;
    canvas_.roundedRect(mark, 3, fill, on ? transparent : context.disabled ? disabledBorder : fieldBorder,
                        canvas_.hairline() * 1.5);
    // The dash and tick are given as fractions of the mark's side, so they shrink with it in a low
    // box.
    const double x = mark.minX(), y = mark.minY(), s = mark.width();
    if (state == 2) canvas_.line({x + s * 0.25, y + s / 2}, {x + s * 0.75, y + s / 2}, white, 2);
    else if (on) canvas_.polyline({{x + s * 0.24, y + s * 0.52}, {x + s * 0.43, y + s * 0.72}, {x + s * 0.77, y + s * 0.3}}, white, 2);
    canvas_.text({{mark.maxX() + 6, box.minY()}, {std::max(0.0, box.maxX() - mark.maxX() - 6), box.height()}}, title,
                 textStyle(context, TextStyle::Flow::label, TextStyle::Align::start));
}

void ElementPainter::radioButton(const SimElement& e, const CGRect& box, const ElementContext& context) {
    const std::string title = displayable(shown(e, "AXTitle"), maxLineBytes);
    // Same placement rule as in checkBox, so the two kinds line up when stacked.
    const CGRect mark = square(box, 14, title.empty() ? box.minX() + (box.width() - std::min(14.0, box.height())) / 2
                                                      : box.minX() + 2);
    const bool on = flag(e, "AXValue");
    const CGPoint centre{mark.minX() + mark.width() / 2, mark.minY() + mark.height() / 2};
    const Colour fill = context.disabled ? (on ? disabledBorder : disabledFace) : on ? accent : white;
    canvas_.circle(centre, mark.width() / 2, fill, on ? transparent : context.disabled ? disabledBorder : fieldBorder,
                   canvas_.hairline() * 1.5);
    // Drawn after the filled circle, as the white dot would be hidden under it. At full size its
    // radius is 14 * 0.2 = 2.8.
    if (on) canvas_.circle(centre, mark.width() * 0.2, white, transparent, 0);
    canvas_.text({{mark.maxX() + 6, box.minY()}, {std::max(0.0, box.maxX() - mark.maxX() - 6), box.height()}}, title,
                 textStyle(context, TextStyle::Flow::label, TextStyle::Align::start));
}

void ElementPainter::tab(const SimElement& e, const CGRect& box, const ElementContext& context) {
    // A tab may report its state as a radio button's value or as a selection, so either one
    // counts.
    const bool selected = flag(e, "AXValue") || flag(e, "AXSelected");
    canvas_.fillRect(box, selected ? selectedTab : tabBarFill);
    canvas_.line({box.maxX() - canvas_.hairline() / 2, box.minY() + 6},
                 {box.maxX() - canvas_.hairline() / 2, box.maxY() - 6}, separator, canvas_.hairline());
    TextStyle style = textStyle(context, TextStyle::Flow::label, TextStyle::Align::centre);
    if (selected) {
        canvas_.fillRect({{box.minX(), box.minY()}, {box.width(), 2.5}}, context.disabled ? disabledBorder : accent);
        style.bold = true;
    } else if (!context.disabled) {
        // Dims the title of a tab that is not selected, replacing whatever colour textStyle chose
        // from the context.
        style.colour = rgb(70, 70, 74);
    }
    canvas_.text(inset(box, 6, 0), displayable(firstShown(e, {"AXTitle", "AXDescription"}), maxLineBytes), style);
}

void ElementPainter::slider(const SimElement& e, const CGRect& box, const ElementContext& context, bool progress) {
    const double value = number(e, "AXValue").value_or(0);
    const double low = number(e, "AXMinValue").value_or(0);
    // Without a stored maximum the scale is guessed from the value: 40 is read as a percentage and
    // 0.4 as a fraction, and both fill 40 percent. A value of exactly 1 counts as a full fraction.
    const double high = number(e, "AXMaxValue").value_or(value > 1 ? 100 : 1);
    // An empty or reversed range gives 0, which also avoids dividing by zero. Values outside the
    // range stop at the ends.
    const double fraction = high > low ? std::clamp((value - low) / (high - low), 0.0, 1.0) : 0;
    const bool vertical = box.height() > box.width();
    // The track is shortened by the knob radius at both ends so that the knob stays inside the
    // box. A progress bar has no knob, and its track spans the full length.
    const double knob = progress ? 0 : std::min({9.0, box.width() / 2, box.height() / 2});
    const Colour filled = context.disabled ? disabledBorder : accent;
    CGRect track, done;
    CGPoint centre;
    if (vertical) {
        const double length = box.height() - 2 * knob, x = box.minX() + box.width() / 2 - 2;
        track = {{x, box.minY() + knob}, {4, length}};
        // y grows downwards, so the filled part is measured up from the bottom. With a length of
        // 100 and a fraction of 0.25 it starts 25 above the track's end, where the knob is
        // centred.
        done = {{x, track.maxY() - length * fraction}, {4, length * fraction}};
        centre = {x + 2, done.minY()};
    } else {
        const double length = box.width() - 2 * knob, y = box.minY() + box.height() / 2 - 2;
        track = {{box.minX() + knob, y}, {length, 4}};
        done = {{track.minX(), y}, {length * fraction, 4}};
        centre = {done.maxX(), y + 2};
    }
    // Track, filled part and knob are painted in this order, each over the one before.
    canvas_.roundedRect(track, 2, trackFill, transparent, 0);
    canvas_.roundedRect(done, 2, filled, transparent, 0);
    if (!progress)
        canvas_.circle(centre, knob, context.disabled ? disabledFace : white,
                       context.disabled ? disabledBorder : controlBorder, canvas_.hairline() * 1.5);
}

void ElementPainter::scrollBar(const SimElement& e, const CGRect& box) {
    canvas_.fillRect(box, rgb(246, 246, 246));
    const bool vertical = box.height() >= box.width();
    // The thumb's length is the share of the content the area shows, as far as the area's children tell.
    double visible = 0.2;
    // The parent is taken to be the scroll area. If it or its frame is missing, or no child gives
    // a size, the share stays at 0.2.
    if (const SimElement* area = s_.element(e.parent); area && area->frame) {
        double extent = 0;
        for (uint64_t child : area->children) {
            // The largest child, not the sum, stands for the content. Scroll bars are skipped
            // since they span the area themselves, and detached children are not on show. An area
            // 300 high with a child of 1200 gives a share of 0.25.
            const SimElement* c = s_.element(child);
            if (c && c->attached && c->frame && !c->hasRole("AXScrollBar"))
                extent = std::max(extent, vertical ? c->frame->height() : c->frame->width());
        }
        const double view = vertical ? area->frame->height() : area->frame->width();
        if (extent > 0) visible = std::clamp(view / extent, 0.05, 1.0);
    }
    const double position = std::clamp(number(e, "AXValue").value_or(0), 0.0, 1.0);
    const CGRect track = inset(box, 3, 3);
    // The minimum of 16 keeps the thumb visible for very long content; the smaller of this and the
    // track is used below, so it is not drawn longer than a short track.
    const double length = std::max(vertical ? track.height() * visible : track.width() * visible, 16.0);
    // The position covers only the space the thumb leaves free. On a track of 94 with a thumb of
    // 23.5, position 1 moves it by 70.5, so its end meets the track's end.
    const CGRect thumb = vertical ? CGRect{{track.minX(), track.minY() + (track.height() - length) * position},
                                           {track.width(), std::min(length, track.height())}}
                                  : CGRect{{track.minX() + (track.width() - length) * position, track.minY()},
                                           {std::min(length, track.width()), track.height()}};
    canvas_.roundedRect(thumb, std::min(thumb.width(), thumb.height()) / 2, scrollThumb, transparent, 0);
}

void ElementPainter::menuItem(const SimElement& e, const CGRect& box, const ElementContext& context) {
    const std::string title = displayable(firstShown(e, {"AXTitle", "AXValue"}), maxLineBytes);
    // An item with neither title nor value is drawn as a separator line, and its selected state is
    // ignored.
    if (title.empty()) {
        const double y = box.minY() + box.height() / 2;
        canvas_.line({box.minX() + 10, y}, {box.maxX() - 10, y}, separator, canvas_.hairline());
        return;
    }
    const bool selected = flag(e, "AXSelected");
    // A disabled item gets no highlight even when selected, and textStyle gives it the disabled
    // colour rather than white.
    if (selected && !context.disabled) canvas_.roundedRect(inset(box, 4, 0), 4, accent, transparent, 0);
    ElementContext inner = context;
    // The item's own flag replaces the inherited one, so white text appears only together with the
    // highlight drawn above and not because an enclosing item is selected.
    inner.selected = selected;
    canvas_.text(inset(box, 14, 0), title, textStyle(inner, TextStyle::Flow::label, TextStyle::Align::start));
}

// Draws a fixed pictogram of a sun over hills, which does not depend on the element's attributes.
void ElementPainter::image(const CGRect& box) {
    canvas_.roundedRect(box, 4, imageFill, transparent, 0);
    // The shorter side sets the scale, so the drawing stays centred and undistorted in a long box.
    // Under 12 it would be unreadable, and only the fill is drawn.
    const double s = std::min(box.width(), box.height());
    if (s < 12) return;
    const double cx = box.minX() + box.width() / 2, cy = box.minY() + box.height() / 2;
    canvas_.circle({cx + s * 0.18, cy - s * 0.18}, s * 0.08, imageInk, transparent, 0);
    canvas_.polyline({{cx - s * 0.35, cy + s * 0.3}, {cx - s * 0.1, cy}, {cx + s * 0.05, cy + s * 0.15},
                      {cx + s * 0.2, cy + s * 0.02}, {cx + s * 0.35, cy + s * 0.3}},
                     imageInk, std::max(1.0, s * 0.04));
}

void ElementPainter::disclosureTriangle(const SimElement& e, const CGRect& box, const ElementContext& context) {
    const double cx = box.minX() + box.width() / 2, cy = box.minY() + box.height() / 2;
    const Colour ink = context.disabled ? disabledText : context.selected ? white : secondaryText;
    // The arrow points down when open and right when closed. Either attribute can report the open
    // state.
    if (flag(e, "AXValue") || flag(e, "AXExpanded")) canvas_.polyline({{cx - 4, cy - 2}, {cx, cy + 2}, {cx + 4, cy - 2}}, ink, 1.6);
    else canvas_.polyline({{cx - 2, cy - 4}, {cx + 2, cy}, {cx - 2, cy + 4}}, ink, 1.6);
}

void ElementPainter::focusRing(const SimElement& e, const CGRect& box) {
    const double radius = e.hasRole("AXSearchField") ? box.height() / 2 + 2 : 6;
    // The fill is transparent, so the ring can be drawn over a finished control without hiding it.
    // It lies 2.5 outside the box on each side, and a search field gets a larger radius to follow
    // its fully rounded ends.
    canvas_.roundedRect({{box.minX() - 2.5, box.minY() - 2.5}, {box.width() + 5, box.height() + 5}}, radius, transparent,
                        rgb(10, 108, 255, 0.55), 3.5);
}

}  // namespace corvane::simulated
