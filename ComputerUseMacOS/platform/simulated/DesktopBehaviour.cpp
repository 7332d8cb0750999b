#include "ComputerUseMacOS/platform/simulated/DesktopBehaviour.hpp"

#include <algorithm>
#include <cctype>

#include "ComputerUseMacOS/platform/simulated/WindowList.hpp"

namespace corvane::simulated {
namespace {

// The sizes are compared first because std::equal reads as many characters of `b` as `a` has. The
// casts matter too: std::tolower is undefined for a negative char, which a byte of a non-ASCII
// name can be.
bool equalIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Reads either number type as a double; a value of another type gives `fallback`, so a bound that
// is not a number counts as no bound in step.
double numeric(const AXValue& v, double fallback) {
    if (auto* i = v.get<int64_t>()) return static_cast<double>(*i);
    if (auto* d = v.get<double>()) return *d;
    return fallback;
}

constexpr double menuItemHeight = 22;

}  // namespace

// Only an empty scene id gives the fallback. An id the scene does not know gives 0, for which
// s_.element returns null, so a misspelt id does not make an effect act on the actor instead.
uint64_t DesktopBehaviour::sceneElement(const std::string& sceneId, uint64_t fallback) const {
    if (sceneId.empty()) return fallback;
    auto it = s_.elementsBySceneId.find(sceneId);
    return it == s_.elementsBySceneId.end() ? 0 : it->second;
}

// The checks run from the outside in: the application must be reachable, the element live, the
// action listed, and no failure scripted for it. Only then does the action run, and from there on
// the result is success even if the action changed nothing.
AXError DesktopBehaviour::performAction(const AXElement& element, const std::string& action) {
    if (element.kind != AXElement::Kind::element) {
        // An application element has no actions here, but one that cannot be reached reports that
        // error first, as it would for its other elements.
        if (element.kind == AXElement::Kind::application)
            if (AXError reached = tree_.reach(element.pid); reached != AXError::success) return reached;
        return AXError::actionUnsupported;
    }
    if (AXError reached = tree_.reach(element.pid); reached != AXError::success) return reached;
    SimElement* e = tree_.live(element);
    if (!e) return AXError::invalidUIElement;
    auto listed = std::find_if(e->actions.begin(), e->actions.end(), [&](const std::string& name) { return equalIgnoringCase(name, action); });
    if (listed == e->actions.end()) return AXError::actionUnsupported;
    // From here on the element's own spelling is used, since failures, handlers and timeline
    // entries are matched with exact case: a request for "axpress" continues as "AXPress". It is a
    // copy because a setActions effect can replace the list while perform still needs the name.
    const std::string name = *listed;
    // A scripted failure comes before the enabled check, so a disabled control reports it too. The
    // delay is spent on the virtual clock before the error is returned.
    if (auto failure = e->actionFailures.find(name); failure != e->actionFailures.end()) {
        clock_.advance(failure->second.delay);
        return failure->second.error;
    }
    // A disabled control ignores the request, as applications do, but the call itself succeeds.
    if (!tree_.isEnabled(*e) && name != "AXScrollToVisible") return AXError::success;
    perform(e->id, name);
    return AXError::success;
}

// A handler in `on` replaces the default behaviour for that action. Whichever branch ran, even one
// that did nothing, the timeline is told about the action and due effects are applied before
// returning.
void DesktopBehaviour::perform(uint64_t id, const std::string& action) {
    SimElement* e = s_.element(id);
    if (!e) return;
    if (auto handler = e->on.find(action); handler != e->on.end()) {
        Effects effects = handler->second;
        runEffects(effects, id);
        // A scripted menu item is still chosen after its effects, so its menu closes and a pop-up
        // takes its title without the scene having to say so.
        if (e->hasRole("AXMenuItem")) chooseMenuItem(*s_.element(id));
    } else if (action == "AXPress") {
        press(*e);
    } else if (action == "AXShowMenu") {
        showMenu(id, std::nullopt);
    } else if (action == "AXIncrement" || action == "AXDecrement") {
        step(*e, action == "AXIncrement" ? 1 : -1);
    } else if (action == "AXRaise") {
        if (e->isWindow) tree_.focusWindow(id);
    } else if (action == "AXScrollToVisible") {
        scrollToVisible(id);
    } else if (action == "AXCancel") {
        // The direction is what stands between "AXScroll" (8 characters) and "ByPage" (6), hence
        // the 14: "AXScrollDownByPage" has 18 characters, and substr(8, 4) gives "Down". A name of
        // 14 characters or fewer has no direction in it.
        closeMenus(e->pid);
    } else if (action.rfind("AXScroll", 0) == 0 && action.size() > 14 && action.compare(action.size() - 6, 6, "ByPage") == 0) {
        if (uint64_t area = scrollAreaOf(id)) {
            const CGRect frame = s_.element(area)->frame.value_or(CGRect{});
            const std::string direction = action.substr(8, action.size() - 14);
            // A page is the full height or width of the area. The sign is that of the content, not
            // of the view: scrolling up moves the content down, so the delta is positive.
            if (direction == "Up") scrollBy(area, 0, frame.height());
            else if (direction == "Down") scrollBy(area, 0, -frame.height());
            else if (direction == "Left") scrollBy(area, frame.width(), 0);
            else if (direction == "Right") scrollBy(area, -frame.width(), 0);
        }
    }
    for (auto& entry : s_.timeline) {
        if (entry.fired || entry.trigger != TimelineEntry::Trigger::afterAction) continue;
        // An entry without an element matches the action on whichever element performed it;
        // otherwise the id must be the same, and an ancestor does not count.
        if (entry.name != action || (entry.element && entry.element != id)) continue;
        entry.fired = true;
        // Queued with the acting element as actor, so that effects naming no element act on it.
        // The catchUp below runs an entry with no delay at once.
        s_.scheduled.push_back({clock_.now() + entry.delay, id, entry.effects});
    }
    catchUp();
}

void DesktopBehaviour::press(SimElement& e) {
    if (e.hasRole("AXCheckBox")) {
        toggle(e, "AXValue");
    } else if (e.hasRole("AXRadioButton")) {
        // The button's own value decides how the whole group is written: a stored bool gives false
        // and true, while a number or no value gives 0 and 1.
        const bool boolean = e.attribute("AXValue") && e.attribute("AXValue")->value.is<bool>();
        if (SimElement* parent = s_.element(e.parent)) {
            // Radio buttons under the same parent form the group. The others are cleared first,
            // and the pressed one is then set rather than toggled, so pressing it twice leaves it
            // on.
            for (uint64_t sibling : parent->children) {
                SimElement* other = s_.element(sibling);
                if (other && other->id != e.id && other->hasRole("AXRadioButton"))
                    other->attributes["AXValue"].value = boolean ? AXValue(false) : AXValue(int64_t{0});
            }
        }
        e.attributes["AXValue"].value = boolean ? AXValue(true) : AXValue(int64_t{1});
    } else if (e.hasRole("AXPopUpButton") || e.hasRole("AXMenuButton")) {
        showMenu(e.id, std::nullopt);
    } else if (e.hasRole("AXMenuItem")) {
        chooseMenuItem(e);
    } else if (e.hasRole("AXDisclosureTriangle")) {
        toggle(e, "AXValue");
    }
}

void DesktopBehaviour::chooseMenuItem(SimElement& item) {
    SimElement* menu = s_.element(item.parent);
    SimElement* owner = menu ? s_.element(menu->parent) : nullptr;
    if (owner && owner->menu == menu->id && owner->hasRole("AXPopUpButton")) {
        if (auto* title = item.attribute("AXTitle"); title && title->value.is<std::string>()) {
            owner->attributes["AXValue"].value = title->value;
            owner->textCursor.reset();
        }
    }
    closeMenus(item.pid);
}

void DesktopBehaviour::step(SimElement& slider, int direction) {
    // A copy, so that the pointers taken from it below do not point into the map entry being
    // overwritten. A slider with no value counts from the integer 0.
    const AXValue current = slider.attribute("AXValue") ? slider.attribute("AXValue")->value : AXValue(int64_t{0});
    // The huge numbers mean that there is no bound on that side, and the step size below tests for
    // them.
    const double min = slider.attribute("AXMinValue") ? numeric(slider.attribute("AXMinValue")->value, -1e300) : -1e300;
    const double max = slider.attribute("AXMaxValue") ? numeric(slider.attribute("AXMaxValue")->value, 1e300) : 1e300;
    if (auto* i = current.get<int64_t>()) {
        // Integers move by one and stop at the bounds: 5 with a maximum of 5 stays 5.
        const double next = std::clamp(static_cast<double>(*i + direction), min, max);
        slider.attributes["AXValue"].value = static_cast<int64_t>(next);
    } else if (auto* d = current.get<double>()) {
        // Fractional values move by a tenth of the range when both bounds are known, so 0 to 50
        // gives steps of 5; with either bound missing the step is 0.1.
        const double stepSize = min > -1e300 && max < 1e300 ? (max - min) / 10 : 0.1;
        slider.attributes["AXValue"].value = std::clamp(*d + direction * stepSize, min, max);
    }
}

// Keeps the stored type: a bool is inverted, and an integer becomes 1 from 0 and 0 from anything
// else, so 2 becomes 0. An attribute that is missing or of another type becomes true.
void DesktopBehaviour::toggle(SimElement& e, const std::string& attribute) {
    const StoredValue* stored = e.attribute(attribute);
    AXValue next = true;
    if (stored && stored->value.is<bool>()) next = !*stored->value.get<bool>();
    else if (stored && stored->value.is<int64_t>()) next = static_cast<int64_t>(*stored->value.get<int64_t>() == 0 ? 1 : 0);
    tree_.writeAttribute(e, attribute, next);
}

// Does nothing for an element without a menu. Otherwise the application's open menus are closed
// first, so a menu shown again is laid out afresh at its new place.
void DesktopBehaviour::showMenu(uint64_t id, std::optional<CGPoint> at) {
    SimElement* e = s_.element(id);
    if (!e || !e->menu) return;
    closeMenus(e->pid);
    SimElement& menu = *s_.element(e->menu);
    const CGRect anchor = e->frame.value_or(CGRect{});
    // Without a given point the menu hangs from the bottom left corner of its owner, y growing
    // downwards.
    const CGPoint origin = at.value_or(CGPoint{anchor.minX(), anchor.maxY()});
    const double width = std::max(180.0, anchor.width());
    const auto& items = s_.element(e->menu)->children;
    // Each child takes one row of 22 points. With three items and an origin at y 50, the menu is
    // 66 high and the items start at 50, 72 and 94.
    menu.frame = CGRect{origin, {width, menuItemHeight * static_cast<double>(items.size())}};
    for (size_t i = 0; i < items.size(); ++i) {
        if (SimElement* item = s_.element(items[i]))
            item->frame = CGRect{{origin.x, origin.y + menuItemHeight * static_cast<double>(i)}, {width, menuItemHeight}};
    }
    menu.attached = true;
    s_.structureChanged();
    menu.pid = e->pid;
    e = s_.element(id);
    // The menu joins its owner's children only while shown, and only once; closeMenus takes it out
    // again.
    if (std::find(e->children.begin(), e->children.end(), e->menu) == e->children.end()) e->children.push_back(e->menu);
    // Focus goes to the menu itself, which is how closeMenus can tell later whether to hand it
    // back to the owner.
    if (SimApplication* app = s_.application(e->pid)) app->focusedElement = e->menu;
}

bool DesktopBehaviour::closeMenus(int32_t pid) {
    bool closed = false;
    for (auto& e : s_.elements) {
        if (e.pid != pid || !e.menu) continue;
        // Ids are positions plus one, so the element with id n is at n - 1.
        SimElement& menu = s_.elements[e.menu - 1];
        if (!menu.attached) continue;
        menu.attached = false;
        s_.structureChanged();
        e.children.erase(std::remove(e.children.begin(), e.children.end(), e.menu), e.children.end());
        // Focus returns to the owner only if the menu still has it; an element focused in the
        // meantime keeps it.
        if (SimApplication* app = s_.application(pid); app && app->focusedElement == e.menu) app->focusedElement = e.id;
        closed = true;
    }
    return closed;
}

uint64_t DesktopBehaviour::scrollAreaOf(uint64_t id) const {
    const SimElement* e = s_.element(id);
    // The step count ends the walk even if the parents form a cycle. A window ends it too, so a
    // scroll area is not looked for beyond the element's own window.
    for (size_t steps = 0; e && steps <= s_.elements.size(); ++steps) {
        if (e->hasRole("AXScrollArea")) return e->id;
        if (e->isWindow) return 0;
        e = s_.element(e->parent);
    }
    return 0;
}

// Works in two passes, because the delta can be limited only once the extent of all the content is
// known. The first collects the children that scroll and the box around their frames, and the
// second moves them. Scroll bars and detached children take no part.
bool DesktopBehaviour::scrollBy(uint64_t areaId, double dx, double dy) {
    SimElement* area = s_.element(areaId);
    if (!area || !area->frame) return false;
    const CGRect view = *area->frame;
    std::vector<uint64_t> content;
    bool any = false;
    CGRect extent;
    for (uint64_t child : area->children) {
        SimElement* c = s_.element(child);
        if (!c || !c->attached || c->hasRole("AXScrollBar")) continue;
        content.push_back(child);
        // A collection with rows moves only its rows (below), so they alone make its extent.
        const bool rowsMove = c->rows && !c->rows->empty();
        for (uint64_t member : tree_.subtree(child)) {
            if (rowsMove && member == child) continue;
            const auto& frame = s_.element(member)->frame;
            if (!frame) continue;
            // The first frame found starts the box; growing it from an empty rectangle at the
            // origin would wrongly include the point 0, 0.
            if (!any) extent = *frame;
            double x0 = std::min(extent.minX(), frame->minX()), y0 = std::min(extent.minY(), frame->minY());
            double x1 = std::max(extent.maxX(), frame->maxX()), y1 = std::max(extent.maxY(), frame->maxY());
            extent = CGRect{{x0, y0}, {x1 - x0, y1 - y0}};
            any = true;
        }
    }
    if (!any) return false;
    // Content may move only until its far edge meets that of the view. With a view from 100 to 300
    // and content from 100 to 500, dy is held between -200 and 0, so -250 becomes -200. The zeros
    // keep content that is smaller than the view, and lies inside it, from moving at all.
    dx = std::clamp(dx, std::min(0.0, view.maxX() - extent.maxX()), std::max(0.0, view.minX() - extent.minX()));
    dy = std::clamp(dy, std::min(0.0, view.maxY() - extent.maxY()), std::max(0.0, view.minY() - extent.minY()));
    if (dx == 0 && dy == 0) return false;
    for (uint64_t child : content) {
        // A table or outline with rows stands for the visible part of its content, as a table in a clip view
        // does: its rows move past it, so that a later observation samples the rows now in view.
        const SimElement* c = s_.element(child);
        if (c->rows && !c->rows->empty()) {
            for (uint64_t row : *c->rows) tree_.moveBy(row, dx, dy);
        } else {
            tree_.moveBy(child, dx, dy);
        }
    }
    // The extent was measured before the move, so dy is added by hand below. In the example above,
    // dy of -150 puts the top of the content at -50, and (100 + 50) / 200 gives 0.75. When the
    // content is no taller than the view the bar is left alone, which also avoids dividing by
    // zero.
    const double range = extent.height() - view.height();
    for (uint64_t child : area->children) {
        SimElement* bar = s_.element(child);
        if (bar && bar->hasRole("AXScrollBar") && range > 0)
            bar->attributes["AXValue"].value = std::clamp((view.minY() - (extent.minY() + dy)) / range, 0.0, 1.0);
    }
    return true;
}

void DesktopBehaviour::scrollToVisible(uint64_t id) {
    const SimElement* e = s_.element(id);
    // The search starts at the parent, so a scroll area is itself brought into view within the one
    // around it.
    uint64_t area = e ? scrollAreaOf(e->parent) : 0;
    if (!e || !e->frame || !area || !s_.element(area)->frame) return;
    const CGRect view = *s_.element(area)->frame;
    const CGRect frame = *e->frame;
    double dx = 0, dy = 0;
    if (frame.minY() < view.minY()) dy = view.minY() - frame.minY();
    else if (frame.maxY() > view.maxY()) dy = std::max(view.maxY() - frame.maxY(), view.minY() - frame.minY());
    if (frame.minX() < view.minX()) dx = view.minX() - frame.minX();
    else if (frame.maxX() > view.maxX()) dx = std::max(view.maxX() - frame.maxX(), view.minX() - frame.minX());
    scrollBy(area, dx, dy);
}

bool DesktopBehaviour::activate(int32_t pid) {
    SimApplication* app = s_.application(pid);
    if (!app || app->terminated || app->refusesActivation) return false;
    app->hidden = false;
    // One pass sets this application active and clears the flag on the rest, so two are not active
    // together.
    for (auto& other : s_.applications) other.active = other.pid == pid;
    WindowList::bringApplicationToFront(s_, pid);
    return true;
}

void DesktopBehaviour::openWindow(uint64_t window) {
    SimElement* w = s_.element(window);
    if (!w || !w->isWindow) return;
    w->attached = true;
    s_.structureChanged();
    // closeWindow leaves the window's entry in windowList, so a window opened again may already
    // have one; a second with the same number must not be added.
    if (w->windowNumber && !WindowList::find(s_, *w->windowNumber)) {
        ServerWindow entry;
        entry.number = *w->windowNumber;
        entry.ownerPid = w->pid;
        entry.element = window;
        s_.windowList.insert(s_.windowList.begin(), std::move(entry));
    }
    tree_.focusWindow(window);
}

void DesktopBehaviour::closeWindow(uint64_t window) {
    SimElement* w = s_.element(window);
    if (!w || !w->isWindow) return;
    w->attached = false;
    s_.structureChanged();
    SimApplication* app = s_.application(w->pid);
    if (!app) return;
    // Focus inside the closed window is dropped, not passed on: the front remaining window becomes
    // the focused one, but none of its elements is focused here.
    if (app->focusedElement && tree_.containingWindow(app->focusedElement) == window) app->focusedElement = 0;
    if (app->focusedWindow == window) {
        auto remaining = tree_.windowsFrontToBack(app->pid);
        app->focusedWindow = remaining.empty() ? 0 : remaining.front();
    }
}

// Puts an element built with the scene into the tree. One that is already attached is left where
// it is, so running the same "add" twice changes nothing.
void DesktopBehaviour::attach(uint64_t id, uint64_t parentId, std::optional<size_t> index) {
    SimElement* e = s_.element(id);
    SimElement* parent = s_.element(parentId);
    if (!e || !parent || e->attached) return;
    // Never hang an element below itself.
    for (const SimElement* up = parent; up; up = s_.element(up->parent))
        if (up->id == id) return;
    const int32_t pid = parent->pid;
    // The subtree takes over the application of its new parent. A member gets the pid before its
    // children are pushed and is skipped once it has it, which ends the walk even when children
    // form a cycle.
    std::vector<uint64_t> stack{id};
    while (!stack.empty()) {
        SimElement* member = s_.element(stack.back());
        stack.pop_back();
        if (!member || member->pid == pid) continue;
        member->pid = pid;
        for (uint64_t child : member->children) stack.push_back(child);
        if (member->menu) stack.push_back(member->menu);
        // The menu's items are pushed directly as well, since a menu that already has the pid is
        // skipped and would not lead to them; showMenu, for one, changes the pid of the menu
        // alone.
        if (SimElement* menu = s_.element(member->menu))
            for (uint64_t item : menu->children) stack.push_back(item);
    }
    e->parent = parentId;
    e->attached = true;
    s_.structureChanged();
    auto& children = parent->children;
    // No index, or one past the end, appends: index 9 among three children inserts at 3.
    const size_t at = std::min(index.value_or(children.size()), children.size());
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(at), id);
}

void DesktopBehaviour::detach(uint64_t id) {
    SimElement* e = s_.element(id);
    if (!e) return;
    if (e->isWindow) {
        closeWindow(id);
        return;
    }
    // Asked before the element is detached, because afterwards it is no longer live. Focus is
    // cleared only when this removal is what took the focused element out of the live tree.
    const bool wasLive = tree_.isLive(id);
    e->attached = false;
    s_.structureChanged();
    if (SimElement* parent = s_.element(e->parent))
        parent->children.erase(std::remove(parent->children.begin(), parent->children.end(), id), parent->children.end());
    if (SimApplication* app = s_.application(e->pid); app && wasLive && app->focusedElement && !tree_.isLive(app->focusedElement))
        app->focusedElement = 0;
}

void DesktopBehaviour::apply(const Effect& effect, uint64_t actor) {
    const uint64_t target = sceneElement(effect.element, actor);
    SimElement* e = s_.element(target);
    switch (effect.kind) {
        case Effect::Kind::set:
            if (e) {
                AXValue value = effect.value;
                if (!effect.valueElement.empty()) value = tree_.handle(sceneElement(effect.valueElement, 0));
                tree_.writeAttribute(*e, effect.attribute, value);
            }
            break;
        case Effect::Kind::toggle:
            if (e) toggle(*e, effect.attribute);
            break;
        case Effect::Kind::add:
            attach(effect.added, sceneElement(effect.parent, 0), effect.index);
            break;
        case Effect::Kind::remove:
            detach(target);
            break;
        case Effect::Kind::open:
            openWindow(target);
            break;
        case Effect::Kind::close:
            closeWindow(e && e->isWindow ? target : tree_.containingWindow(target));
            break;
        case Effect::Kind::move:
            if (e && e->frame && effect.frame) {
                tree_.moveBy(target, effect.frame->minX() - e->frame->minX(), effect.frame->minY() - e->frame->minY());
                s_.element(target)->frame->size = effect.frame->size;
            } else if (e && effect.frame) {
                e->frame = effect.frame;
            }
            s_.geometryChanged();
            break;
        case Effect::Kind::focus:
            if (e && e->isWindow) tree_.focusWindow(target);
            else if (e) tree_.focusElement(target);
            break;
        case Effect::Kind::activate:
            activate(effect.pid);
            break;
        case Effect::Kind::hide:
            if (SimApplication* app = s_.application(effect.pid)) {
                app->hidden = true;
                app->active = false;
            }
            break;
        case Effect::Kind::stopAnswering:
            if (SimApplication* app = s_.application(effect.pid)) app->answers = false;
            break;
        case Effect::Kind::resumeAnswering:
            if (SimApplication* app = s_.application(effect.pid)) {
                app->answers = true;
                app->stopsAnsweringAt.reset();
            }
            break;
        case Effect::Kind::terminate:
            if (SimApplication* app = s_.application(effect.pid)) {
                app->terminated = true;
                app->active = false;
            }
            break;
        case Effect::Kind::pasteboard:
            s_.pasteboardItems = effect.items;
            ++s_.pasteboardChangeCount;
            break;
        case Effect::Kind::showMenu:
            showMenu(target, std::nullopt);
            break;
        case Effect::Kind::setActions:
            if (e) e->actions = effect.actions;
            break;
        case Effect::Kind::grant:
            s_.grantedPermissions.insert(effect.permission);
            break;
    }
}

void DesktopBehaviour::runEffects(const Effects& effects, uint64_t actor) {
    for (const Effect& effect : effects) {
        if (effect.delay > 0) {
            // The copy has its delay cleared, or it would be queued anew each time it came due.
            // The delay counts from the clock now, not from the effect before it, and effects
            // without one do not wait: with delays of 0, 0.5 and 0, the third runs before the
            // second.
            Effect now = effect;
            now.delay = 0;
            s_.scheduled.push_back({clock_.now() + effect.delay, actor, {std::move(now)}});
        } else {
            apply(effect, actor);
        }
    }
}

void DesktopBehaviour::noteInput(const std::string& kind, int32_t pid, uint64_t element) {
    // True when the element or something above it, up to and including its window, is `ancestor`.
    // Input that reached no element has id 0 and so matches no entry that names one.
    auto within = [this](uint64_t id, uint64_t ancestor) {
        const SimElement* e = s_.element(id);
        for (size_t steps = 0; e && steps <= s_.elements.size(); ++steps, e = e->isWindow ? nullptr : s_.element(e->parent))
            if (e->id == ancestor) return true;
        return false;
    };
    for (auto& entry : s_.timeline) {
        if (entry.fired || entry.trigger != TimelineEntry::Trigger::afterInput) continue;
        if (entry.name != kind && entry.name != "any") continue;
        if ((entry.pid && entry.pid != pid) || (entry.element && !within(element, entry.element))) continue;
        entry.fired = true;
        // The actor is 0, so these effects must name the elements they act on.
        s_.scheduled.push_back({clock_.now() + entry.delay, 0, entry.effects});
    }
    catchUp();
}

void DesktopBehaviour::openURL(const std::string& url) {
    s_.openedURLs.push_back(url);
    for (auto& entry : s_.timeline) {
        if (entry.fired || entry.trigger != TimelineEntry::Trigger::afterOpenURL) continue;
        // Compares only the start of the URL; one shorter than the entry's name cannot match.
        if (url.compare(0, entry.name.size(), entry.name) != 0) continue;
        entry.fired = true;
        s_.scheduled.push_back({clock_.now() + entry.delay, 0, entry.effects});
    }
    catchUp();
}

void DesktopBehaviour::catchUp() {
    // Every call to the desktop catches up first, and most find nothing to do: no call for no suggestions.
    const double now = clock_.now();
    if (!s_.suggesting.empty()) TextFields::showSuggestions(s_, now);
    for (auto& entry : s_.timeline) {
        if (entry.fired || entry.trigger != TimelineEntry::Trigger::at || entry.at > now) continue;
        entry.fired = true;
        // Queued at its own time rather than now, so that it takes its proper place among the
        // delayed effects already waiting when the clock has jumped past several of them.
        s_.scheduled.push_back({entry.at, 0, entry.effects});
    }
    // Effects never schedule at or before now, so this ends; the bound guards against scene mistakes.
    for (size_t rounds = 0; rounds < 10000; ++rounds) {
        // The earliest is looked for again in each round, as running a batch may queue more. Of
        // several with the same time min_element returns the first, so they run in the order they
        // were queued.
        auto due = std::min_element(s_.scheduled.begin(), s_.scheduled.end(),
                                    [](const ScheduledEffects& a, const ScheduledEffects& b) { return a.at < b.at; });
        if (due == s_.scheduled.end() || due->at > now) return;
        // The batch is moved out and erased before it runs, because its effects may add to
        // `scheduled`, which would invalidate `due`.
        ScheduledEffects batch = std::move(*due);
        s_.scheduled.erase(due);
        runEffects(batch.effects, batch.actor);
    }
}

}  // namespace corvane::simulated
