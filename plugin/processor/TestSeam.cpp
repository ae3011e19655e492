// A seam for the headless test host, and for nothing else: in this version a
// user cannot make an instance a Receive instance (a saved Receive comes
// back as Send), yet receive playback must be proved in a real host. The
// host that loaded the plug-in's library looks this function up by name and
// calls it on its message thread; nothing in the plug-in, its saved state,
// its environment or the bridge leads here. Only the test build of the VST3
// (ravelto-plugin-seam_VST3) links this file in; the shipped bundles do not
// contain it.

#include "processor/PluginProcessor.h"

namespace ravelto::processor {

struct RaveltoTestSeam {
    // Every live instance becomes a Receive instance and queues the file at
    // `startSample`. Returns how many instances queued it.
    static int receiveEverywhere(const std::string& path, std::int64_t startSample) {
        std::vector<instance::Instance*> instances;
        {
            auto& live = registry::instanceRegistry();
            std::lock_guard lock(live.mutex);
            for (const auto& [key, member] : live.members)
                if (auto* one = dynamic_cast<instance::Instance*>(member))
                    instances.push_back(one);
        }
        int queued = 0;
        for (instance::Instance* p : instances) {
            p->chooseRole(model::Role::Receive);
            queued += p->loadReceiveFile(path, startSample) ? 1 : 0;
        }
        return queued;
    }
};

// Runs on the plug-in's message thread: directly when called there, else
// posted to it and waited for (in a VST3 host without an editor that thread
// is the framework's own, not the host's).
extern "C" __attribute__((visibility("default"))) int ravelto_test_seam_receive(const char* path,
                                                                                long long startSample) {
    if (path == nullptr)
        return -1;
    auto* messages = juce::MessageManager::getInstance();
    if (messages->isThisTheMessageThread())
        return RaveltoTestSeam::receiveEverywhere(path, startSample);
    struct Call {
        juce::WaitableEvent done;
        std::atomic<int> queued{-1};
    };
    auto call = std::make_shared<Call>();
    const bool posted = juce::MessageManager::callAsync([call, file = std::string(path), startSample] {
        call->queued = RaveltoTestSeam::receiveEverywhere(file, startSample);
        call->done.signal();
    });
    if (!posted || !call->done.wait(10'000))
        return -1;
    return call->queued.load();
}

}  // namespace ravelto::processor
