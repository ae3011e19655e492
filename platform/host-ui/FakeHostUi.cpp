/*
 * Keeps the tree as a map from handle to node, with parents, children and content views linked by
 * handle rather than by pointer. Handles count up from 1 and are not reused, and a removed node
 * stays in the map marked dead, so an old handle cannot come to mean another object. Setters and
 * readers look nodes up through find, which hides dead ones; a reader then answers with an empty
 * or zero value, and a setter does nothing. Tests build the tree with addWindow first and addView
 * after it, since a view needs a living parent.
 */
#include "platform/host-ui/FakeHostUi.h"

#include <stdexcept>

namespace ravelto::platform {

// Null covers 0, a handle never issued and a removed object alike. The pointer survives later
// insertions, because a std::map does not move its elements.
FakeHostUi::Node* FakeHostUi::find(UiObject object) {
    const auto it = nodes_.find(object);
    return it == nodes_.end() || !it->second.alive ? nullptr : &it->second;
}

UiObject FakeHostUi::addWindow(const std::string& windowClass, const std::string& title, bool visible, UiRect rect) {
    const UiObject id = next_++;
    Node node;
    node.window = true;
    node.title = title;
    node.visible = visible;
    node.rect = rect;
    node.chain = {{windowClass, {}}};
    nodes_[id] = node;
    windowOrder_.push_back(id);
    return id;
}

// An unknown or removed parent yields 0 and uses up no handle.
UiObject FakeHostUi::addView(UiObject parent, std::vector<Class> chain, UiRect rect, std::int64_t viewTag) {
    Node* p = find(parent);
    if (p == nullptr)
        return 0;
    const UiObject id = next_++;
    Node node;
    node.rect = rect;
    node.viewTag = viewTag;
    node.chain = std::move(chain);
    node.parent = parent;
    // A window has a single content slot, so a second view added to it takes the place of the
    // first, which stays alive under its own handle.
    if (p->window)
        p->content = id;
    else
        p->children.push_back(id);
    nodes_[id] = std::move(node);
    return id;
}

void FakeHostUi::setLabel(UiObject view, std::optional<std::string> text) {
    if (Node* n = find(view))
        n->labelText = std::move(text);
}

void FakeHostUi::setLabelThrows(UiObject view, bool throws) {
    if (Node* n = find(view))
        n->labelThrows = throws;
}

void FakeHostUi::setVariable(UiObject object, const std::string& name, std::int64_t value) {
    Node* n = find(object);
    if (n == nullptr)
        return;
    // Stops at the first match from the most derived class up, the same variable int64Variable
    // reads. A name that no class declares changes nothing.
    for (auto& cls : n->chain)
        for (auto& v : cls.variables)
            if (v.name == name) {
                v.value = value;
                return;
            }
}

void FakeHostUi::remove(UiObject view) {
    Node* n = find(view);
    if (n == nullptr)
        return;
    // Must come before the recursion below: each child then finds its parent dead and leaves the
    // parent's list alone. Otherwise the child would erase itself from the very vector the loop is
    // walking.
    n->alive = false;
    if (Node* p = find(n->parent)) {
        if (p->content == view)
            p->content = 0;
        std::erase(p->children, view);
    }
    for (UiObject child : n->children)
        remove(child);
}

// Only the links to the parent are cut. The node stays alive, so loadWeak still returns its handle
// and its own subviews remain attached.
void FakeHostUi::detach(UiObject view) {
    Node* n = find(view);
    if (n == nullptr)
        return;
    if (Node* p = find(n->parent)) {
        if (p->content == view)
            p->content = 0;
        std::erase(p->children, view);
    }
    n->parent = 0;
}

std::vector<UiObject> FakeHostUi::windows() {
    // Counts each call, including those that find no living window.
    ++walks_;
    std::vector<UiObject> out;
    for (UiObject w : windowOrder_)
        if (find(w) != nullptr)
            out.push_back(w);
    return out;
}

std::string FakeHostUi::windowTitle(UiObject window) {
    const Node* n = find(window);
    return n != nullptr ? n->title : std::string();
}

bool FakeHostUi::windowVisible(UiObject window) {
    const Node* n = find(window);
    return n != nullptr && n->visible;
}

UiObject FakeHostUi::contentView(UiObject window) {
    const Node* n = find(window);
    return n != nullptr ? n->content : 0;
}

std::string FakeHostUi::className(UiObject object) {
    const Node* n = find(object);
    return n != nullptr && !n->chain.empty() ? n->chain.front().name : std::string();
}

UiRect FakeHostUi::frame(UiObject object) {
    const Node* n = find(object);
    return n != nullptr ? n->rect : UiRect{};
}

std::vector<UiObject> FakeHostUi::subviews(UiObject view) {
    const Node* n = find(view);
    return n != nullptr ? n->children : std::vector<UiObject>{};
}

std::optional<std::string> FakeHostUi::label(UiObject view) {
    const Node* n = find(view);
    if (n == nullptr)
        return std::nullopt;
    // The flag is tested before the text, so a view without a label can throw too; a removed view
    // has already returned nothing.
    if (n->labelThrows)
        throw std::runtime_error("label read raised");
    return n->labelText;
}

std::int64_t FakeHostUi::tag(UiObject view) {
    const Node* n = find(view);
    return n != nullptr ? n->viewTag : 0;
}

std::optional<std::int64_t> FakeHostUi::int64Variable(UiObject object, const char* name) {
    const Node* n = find(object);
    if (n == nullptr)
        return std::nullopt;
    for (const auto& cls : n->chain)
        for (const auto& v : cls.variables)
            if (v.name == name)
                return v.value;
    return std::nullopt;
}

std::vector<UiIntegerVariable> FakeHostUi::integerVariables(UiObject object) {
    std::vector<UiIntegerVariable> out;
    const Node* n = find(object);
    if (n == nullptr)
        return out;
    for (const auto& cls : n->chain)
        for (const auto& v : cls.variables) {
            const char first = v.typeEncoding.empty() ? '\0' : v.typeEncoding.front();
            // Only the first character of the encoding decides; an empty encoding is skipped.
            if (std::string("BILQcilq").find(first) == std::string::npos || first == '\0')
                continue;
            // Reads by name from the most derived class, not from the class being listed. If a
            // derived class holds "state" = 1 and its base "state" = 5, two entries come out, both
            // with the value 1.
            const auto value = int64Variable(object, v.name.c_str());
            out.push_back({v.name, v.typeEncoding, value.value_or(kNoVariable)});
        }
    return out;
}

UiObject FakeHostUi::loadWeak(UiObject object) { return find(object) != nullptr ? object : 0; }

}  // namespace ravelto::platform
