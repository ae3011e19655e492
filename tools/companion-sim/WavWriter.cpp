/*
 * Turns the audio frames of many stems into WAV files, one per stem. The first frame for a stem
 * picks a free name, opens the file and writes a header with zero sizes, which reserves the bytes
 * in front of the audio. Later frames only append and count bytes, and the header is rewritten in
 * place from that count.
 */
#include "companion-sim/WavWriter.h"

#include <cstring>

#include "bridge/WireFormat.h"

namespace ravelto::companion_sim {

namespace wire = ravelto::wire;

namespace {

void writeHeader(std::FILE* file, std::uint32_t rate, std::uint32_t channels, std::uint64_t dataBytes) {
    // The RIFF size below is this value plus 50, so capping it at 0xFFFFFFFF - 50 keeps the 32-bit
    // sum from wrapping.
    const std::uint32_t data = dataBytes > 0xFFFFFFFFull - 50 ? 0xFFFFFFFFu - 50 : std::uint32_t(dataBytes);
    std::uint8_t h[58] = {};
    std::memcpy(h, "RIFF", 4);
    // 50 is the 58-byte header less the 8 bytes of the RIFF tag and this size field.
    wire::storeU32(h + 4, 50 + data);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    wire::storeU32(h + 16, 18);
    wire::storeU16(h + 20, 3);  // IEEE float
    wire::storeU16(h + 22, std::uint16_t(channels));
    wire::storeU32(h + 24, rate);
    wire::storeU32(h + 28, rate * channels * 4);
    wire::storeU16(h + 32, std::uint16_t(channels * 4));
    wire::storeU16(h + 34, 32);
    wire::storeU16(h + 36, 0);
    std::memcpy(h + 38, "fact", 4);
    wire::storeU32(h + 42, 4);
    // Sample frames per channel: 4096 bytes of stereo give 4096 / (2 * 4) = 512. Zero channels
    // would divide by zero.
    wire::storeU32(h + 46, channels == 0 ? 0 : data / (channels * 4));
    std::memcpy(h + 50, "data", 4);
    wire::storeU32(h + 54, data);
    std::fseek(file, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, file);
    // Back to the end, or the next append would overwrite audio from byte 58 on.
    std::fseek(file, 0, SEEK_END);
}

}  // namespace

WavFile::WavFile(std::FILE* f, std::uint32_t sampleRate, std::uint32_t channels)
    : file_(f), rate_(sampleRate), channelCount_(channels) {
    writeHeader(file_, rate_, channelCount_, 0);
}

WavFile::~WavFile() {
    flush();
    std::fclose(file_);
}

void WavFile::append(const std::uint8_t* sampleBytes, std::size_t length) {
    std::fwrite(sampleBytes, 1, length, file_);
    dataBytes_ += length;
}

void WavFile::flush() {
    writeHeader(file_, rate_, channelCount_, dataBytes_);
    std::fflush(file_);
}

// "a/b" becomes "a_b", ".." becomes "stem_..", and an empty id becomes "stem_".
std::string WavFolder::safeFileName(const std::string& stemId) {
    std::string name;
    for (char c : stemId) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '_' || c == '-';
        name.push_back(safe ? c : '_');
    }
    if (name.empty() || name[0] == '.')
        name = "stem_" + name;
    return name;
}

std::string WavFolder::pathFor(const std::string& stemId) const {
    const auto it = paths_.find(stemId);
    return it == paths_.end() ? std::string() : it->second;
}

bool WavFolder::append(const std::string& stemId, std::uint32_t sampleRate, std::uint32_t channels,
                       const std::uint8_t* sampleBytes, std::size_t length) {
    auto it = files_.find(stemId);
    if (it == files_.end()) {
        const std::string base = safeFileName(stemId);
        std::string name = base;
        // Different ids can reduce to one name: after "a/b" takes "a_b", "a:b" gets "a_b-2".
        for (int n = 2; usedNames_.count(name) != 0; ++n)
            name = base + "-" + std::to_string(n);
        const std::string path = directory_ + "/" + name + ".wav";
        std::FILE* file = std::fopen(path.c_str(), "w+b");
        if (file == nullptr)
            return false;
        // Recorded only once the file is open, so after a failed open the stem's next frame tries
        // again.
        usedNames_.insert(name);
        paths_[stemId] = path;
        it = files_.emplace(stemId, std::make_unique<WavFile>(file, sampleRate, channels)).first;
    }
    if (!it->second->matches(sampleRate, channels))
        return false;
    it->second->append(sampleBytes, length);
    return true;
}

void WavFolder::flushAll() {
    for (auto& [id, file] : files_)
        file->flush();
}

}  // namespace ravelto::companion_sim
