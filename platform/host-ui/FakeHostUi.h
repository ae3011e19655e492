#pragma once

// A host window tree the tests build and change at will: windows, views
// with class chains and instance variables, labels that can fail to read,
// views that disappear. Message thread of the test only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/host-ui/HostUi.h"

namespace ravelto::platform {

class FakeHostUi final : public HostUi {
public:
    // One class of an object's chain (most derived first) and the variables
    // it declares.
    struct Variable {
        std::string name;
        std::string typeEncoding;
        std::int64_t value = 0;
    };
    struct Class {
        std::string name;
        std::vector<Variable> variables;
    };

    UiObject addWindow(const std::string& className, const std::string& title, bool visible, UiRect frame);
    // A view under `parent` (a window: it becomes the content view; a view:
    // appended to its subviews).
    UiObject addView(UiObject parent, std::vector<Class> chain, UiRect frame = {}, std::int64_t viewTag = 0);
    void setLabel(UiObject view, std::optional<std::string> text);
    void setLabelThrows(UiObject view, bool throws);
    // Sets the value of `name` in the first class of the chain declaring it.
    void setVariable(UiObject object, const std::string& name, std::int64_t value);
    // The view and everything under it are gone: weak references read 0.
    void remove(UiObject view);
    // The view leaves the window tree but lives on (a stale copy the host
    // no longer shows).
    void detach(UiObject view);
    void setInspectable(bool yes) { inspectableFlag_ = yes; }

    int scansBegun() const { return begun_; }
    int scansEnded() const { return ended_; }
    int windowWalks() const { return walks_; }

    bool inspectable() const override { return inspectableFlag_; }
    const char* why() const override { return "test tree"; }
    void beginScan() override { ++begun_; }
    void endScan() override { ++ended_; }
    std::vector<UiObject> windows() override;
    std::string windowTitle(UiObject window) override;
    bool windowVisible(UiObject window) override;
    UiObject contentView(UiObject window) override;
    std::string className(UiObject object) override;
    UiRect frame(UiObject object) override;
    std::vector<UiObject> subviews(UiObject view) override;
    std::optional<std::string> label(UiObject view) override;
    std::int64_t tag(UiObject view) override;
    std::optional<std::int64_t> int64Variable(UiObject object, const char* name) override;
    std::vector<UiIntegerVariable> integerVariables(UiObject object) override;
    UiObject loadWeak(UiObject object) override;

private:
    struct Node {
        bool window = false;
        bool alive = true;
        std::string title;
        bool visible = true;
        UiRect rect;
        std::int64_t viewTag = 0;
        std::vector<Class> chain;
        std::optional<std::string> labelText;
        bool labelThrows = false;
        UiObject content = 0;
        UiObject parent = 0;
        std::vector<UiObject> children;
    };
    Node* find(UiObject object);

    std::map<UiObject, Node> nodes_;
    std::vector<UiObject> windowOrder_;
    UiObject next_ = 1;
    bool inspectableFlag_ = true;
    int begun_ = 0, ended_ = 0, walks_ = 0;
};

}  // namespace ravelto::platform
