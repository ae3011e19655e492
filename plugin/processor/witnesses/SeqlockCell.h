#pragma once

// The seqlock cell lives with the other real-time primitives.
#include "realtime/SeqlockCell.h"
