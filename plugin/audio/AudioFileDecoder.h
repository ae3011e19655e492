#pragma once

// The plug-in's audio decoder: WAV (RIFF and RF64, integer and float, with
// its broadcast-wave time reference), AIFF and AIFF-C, FLAC (the system's
// libFLAC) and Ogg Vorbis (the system's libvorbisfile), read from the
// descriptor the file was opened with. No JUCE: it is fuzzed and run under
// the sanitizers on its own.
//
// What a hostile file cannot do to it: make it loop (every read moves on by
// at least a frame, a chunk header or a page, and a load stops at its
// deadline), make it allocate from a header's say-so (uncompressed audio is
// sized by the bytes really present, compressed audio grows block by block,
// and all of it is charged to the memory budget first), or pass off a file
// cut short as silence (a file that ends before its header says is refused,
// in every format). Message thread.

#include "audio/AudioDecoder.h"

namespace ravelto::audio {

class AudioFileDecoder final : public AudioDecoder {
public:
    Result decode(int fd, std::int64_t size, const DecodeLimits& limits, DecodedAudio& out) override;
};

}  // namespace ravelto::audio
