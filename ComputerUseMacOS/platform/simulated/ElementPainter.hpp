#pragma once

#include "ComputerUseMacOS/platform/simulated/DesktopState.hpp"
#include "ComputerUseMacOS/platform/simulated/WindowCanvas.hpp"

namespace corvane::simulated {

/// What an element's ancestors pass down to how it is drawn.
struct ElementContext {
    enum class Text { plain, link, heading };
    bool disabled = false;
    bool selected = false;  ///< inside a selected row, cell or menu item: text on the accent colour
    Text text = Text::plain;
};

/// Draws one accessibility element the way an application would draw the control it describes, from its role,
/// subrole and attributes (title, value, placeholder, state), in a box clipped by its ancestors.
class ElementPainter {
public:
    ElementPainter(WindowCanvas& canvas, const DesktopState& state) : canvas_(canvas), s_(state) {}

    /// Draws the element itself (not its children) in `box`, its frame limited to a drawable extent.
    void paint(const SimElement& e, const CGRect& box, const ElementContext& context, bool focused);
    /// The context the element's children are drawn in.
    static ElementContext contextForChildren(const SimElement& e, const ElementContext& context, bool disabled);
    /// The focus ring drawn around the focused element once everything else is drawn.
    void focusRing(const SimElement& e, const CGRect& box);
    /// The window's background and title bar, and its title.
    void windowFrame(const CGRect& bounds, const SimElement* root);

private:
    void button(const SimElement& e, const CGRect& box, const ElementContext& context, bool menuArrow);
    void popUpButton(const SimElement& e, const CGRect& box, const ElementContext& context);
    void textField(const SimElement& e, const CGRect& box, const ElementContext& context, bool focused);
    void label(const SimElement& e, const CGRect& box, const ElementContext& context);
    void checkBox(const SimElement& e, const CGRect& box, const ElementContext& context);
    void radioButton(const SimElement& e, const CGRect& box, const ElementContext& context);
    void tab(const SimElement& e, const CGRect& box, const ElementContext& context);
    void slider(const SimElement& e, const CGRect& box, const ElementContext& context, bool progress);
    void scrollBar(const SimElement& e, const CGRect& box);
    void menuItem(const SimElement& e, const CGRect& box, const ElementContext& context);
    void image(const CGRect& box);
    void disclosureTriangle(const SimElement& e, const CGRect& box, const ElementContext& context);

    TextStyle textStyle(const ElementContext& context, TextStyle::Flow flow, TextStyle::Align align) const;
    bool isTab(const SimElement& e) const;

    WindowCanvas& canvas_;
    const DesktopState& s_;
};

}  // namespace corvane::simulated
