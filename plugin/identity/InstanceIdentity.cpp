#include "identity/InstanceIdentity.h"

#include <cstring>

#include "identity/StemName.h"

namespace ravelto::identity {

bool InstanceIdentity::hostNamedTrack(const std::string& name) {
    if (name.empty())
        return false;  // keeps "Track 1" or the restored name
    hostNamed_ = true;
    if (name == trackNameText_.get())
        return false;
    trackNameText_.set(name);
    return true;
}

bool InstanceIdentity::mintStemId(bool onMasterBus, std::string_view randomChars, StemIdOrigin how) {
    // Once, even if two threads ask at the same time.
    StemIdOrigin expected = StemIdOrigin::NotYet;
    if (!origin_.compare_exchange_strong(expected, how))
        return false;
    const std::string name = trackName();
    char minted[kStemIdMaxBytes];
    const std::size_t length = makeStemId(stemIdBase(onMasterBus, name), randomChars, minted);
    std::memcpy(stemIdBytes_, minted, length);
    // Published last: the audio thread streams as soon as it sees a length.
    stemIdLength_.store(length, std::memory_order_release);
    return true;
}

bool InstanceIdentity::setSessionFolder(std::string_view folder) {
    if (sessionFolderText_.set(folder) == realtime::TextWrite::Whole)
        return true;
    sessionFolderText_.set({});
    return false;
}

std::string InstanceIdentity::resolvedStemName(bool masterRecord, bool onMasterBus) const {
    return resolveStemName(masterRecord, onMasterBus, stemName_, trackName());
}

}  // namespace ravelto::identity
