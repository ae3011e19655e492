// Linux hosts draw their user interface with toolkits whose objects a
// plug-in cannot walk or read (no shared object runtime), so this provider
// has no windows: the record detector then relies on the host playhead,
// which is what every Linux host reports recording through.

#include "platform/host-ui/HostUi.h"

namespace ravelto::platform {
namespace {

class LinuxHostUi final : public HostUi {
public:
    bool inspectable() const override { return false; }
    const char* why() const override {
        return "no host window tree on Linux (no object runtime to read a transport button from)";
    }
    std::vector<UiObject> windows() override { return {}; }
    std::string windowTitle(UiObject) override { return {}; }
    bool windowVisible(UiObject) override { return false; }
    UiObject contentView(UiObject) override { return 0; }
    std::string className(UiObject) override { return {}; }
    UiRect frame(UiObject) override { return {}; }
    std::vector<UiObject> subviews(UiObject) override { return {}; }
    std::optional<std::string> label(UiObject) override { return std::nullopt; }
    std::int64_t tag(UiObject) override { return 0; }
    std::optional<std::int64_t> int64Variable(UiObject, const char*) override { return std::nullopt; }
    std::vector<UiIntegerVariable> integerVariables(UiObject) override { return {}; }
    UiObject loadWeak(UiObject) override { return 0; }
};

}  // namespace

HostUi& hostUi() {
    static LinuxHostUi provider;
    return provider;
}

}  // namespace ravelto::platform
