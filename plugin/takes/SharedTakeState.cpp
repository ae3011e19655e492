#include "takes/SharedTakeState.h"

namespace ravelto::takes {

SharedTakeState& sharedTakeState() {
    static SharedTakeState state;  // thread-safe first-use construction
    return state;
}

}  // namespace ravelto::takes
