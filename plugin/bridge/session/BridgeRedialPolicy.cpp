/*
 * Decides on each tick whether the companion should be dialled. onTick() follows the link up or
 * down, sets the back-off and raises dialDue; the caller dials and then calls afterDialAttempt(),
 * which lengthens the wait before the next try.
 */
#include "bridge/session/BridgeRedialPolicy.h"

#include <algorithm>

namespace ravelto::bridge {

BridgeRedialPolicy::TickResult BridgeRedialPolicy::onTick(const TickInputs& in) {
    TickResult result;
    if (in.connected) {
        justDropped = false;
        fastRedial = false;
        everUp = true;
        ticksSinceAttempt = 0;
        interval = 0;
        backoff = 0;
        ticksDown = 0;
        if (ticksUp < kTickCountLimit)
            ++ticksUp;
        wasUp = true;
        return result;
    }

    justDropped = false;
    if (wasUp) {
        // A stalled writer waits 60 ticks however long it was up. Other drops after 60 ticks or
        // more get a back-off of 1, which the increment below reaches on this same tick.
        const bool waitFirst = ticksUp < kShortConnectionTicks || in.dropReason == kDropReasonWriteStalled;
        wasUp = false;
        justDropped = true;
        ticksSinceAttempt = 0;
        backoff = waitFirst ? kFirstBackoffTicks : 1;
        ticksDown = 0;
        uptimeAtDrop = ticksUp;
        ticksUp = 0;
    } else if (backoff == 0) {
        backoff = kFirstBackoffTicks;
    }

    const bool recent = ticksDown < kStemsWaitingFastTicks;
    if (ticksDown < kTickCountLimit)
        ++ticksDown;
    fastRedial = everUp && (in.takeOpen || (in.stemsWaiting && recent));
    interval = fastRedial && backoff > kFirstBackoffTicks ? kFirstBackoffTicks : backoff;

    ++ticksSinceAttempt;
    // At or past: switching into fast redial may shorten the interval below
    // the ticks already waited; the dial is then due at once.
    if (ticksSinceAttempt >= interval) {
        result.dialDue = true;
        ticksSinceAttempt = 0;
    }

    result.newDrop = justDropped;
    result.uptimeAtDrop = uptimeAtDrop;
    result.interval = interval;
    return result;
}

std::int32_t BridgeRedialPolicy::afterDialAttempt() {
    // From 1 the back-off goes to 60, then 120, 240, 480 and 900. Fast redial caps only the
    // interval at 60; the back-off goes on doubling underneath.
    backoff = backoff < kFirstBackoffTicks ? kFirstBackoffTicks : std::min(2 * backoff, kMaxBackoffTicks);
    interval = fastRedial ? std::min(backoff, kFirstBackoffTicks) : backoff;
    return interval;
}

}  // namespace ravelto::bridge
