#pragma once
// Constructors of the Linux converter backends, used by newAudioConverter
// once it has matched the pair of stream descriptions.

#include <memory>

#include "platform/converter/AudioConverter.h"

namespace ravelto::platform::detail {

ConverterStatus newFlacEncoder(unsigned channels, unsigned sampleRate, unsigned framesPerPacket,
                               std::unique_ptr<AudioConverter>& converter);
ConverterStatus newFlacDecoder(unsigned channels, unsigned sampleRate, std::unique_ptr<AudioConverter>& converter);
ConverterStatus newOpusEncoder(unsigned channels, unsigned sampleRate, unsigned framesPerPacket,
                               std::unique_ptr<AudioConverter>& converter);
ConverterStatus newOpusDecoder(unsigned channels, unsigned sampleRate, unsigned framesPerPacket,
                               std::unique_ptr<AudioConverter>& converter);

}  // namespace ravelto::platform::detail
