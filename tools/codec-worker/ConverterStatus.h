#pragma once
// Status codes the worker itself hands to converters through its input
// callbacks, besides the converter's own codes.

#include "platform/converter/AudioConverter.h"

namespace ravelto::codec_worker {

// A fill that ends with this is complete.
constexpr platform::ConverterStatus kStatusDone = platform::statusCode("done");
// "No more input for now": stops a fill without ending the stream, so a
// long-lived Opus converter keeps its state for the next block.
constexpr platform::ConverterStatus kStatusNoMoreInput = platform::statusCode("nmor");

}  // namespace ravelto::codec_worker
