#pragma once

// One 32-bit float WAV file per stem, appended frame by frame. The header's
// sizes are brought up to date by flush() and on close.

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace ravelto::companion_sim {

class WavFile {
public:
    WavFile(std::FILE* file, std::uint32_t sampleRate, std::uint32_t channels);
    ~WavFile();
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;

    bool matches(std::uint32_t sampleRate, std::uint32_t channels) const {
        return rate_ == sampleRate && channelCount_ == channels;
    }
    // `sampleBytes`: frames × channels little-endian floats.
    void append(const std::uint8_t* sampleBytes, std::size_t length);
    void flush();

private:
    std::FILE* file_;
    std::uint32_t rate_;
    std::uint32_t channelCount_;
    std::uint64_t dataBytes_ = 0;
};

// Maps stem ids to files in one folder. Ids come from the network: they are
// reduced to a safe file name ([A-Za-z0-9._-], never starting with a dot)
// and made unique, so no id can name a path outside the folder.
class WavFolder {
public:
    explicit WavFolder(std::string folder) : directory_(std::move(folder)) {}

    // Appends a frame's audio; false when the stem's format changed (the
    // frame is not written) or the file cannot be created.
    bool append(const std::string& stemId, std::uint32_t sampleRate, std::uint32_t channels,
                const std::uint8_t* sampleBytes, std::size_t length);
    void flushAll();
    std::string pathFor(const std::string& stemId) const;

    static std::string safeFileName(const std::string& stemId);

private:
    std::string directory_;
    std::map<std::string, std::unique_ptr<WavFile>> files_;
    std::map<std::string, std::string> paths_;
    std::set<std::string> usedNames_;
};

}  // namespace ravelto::companion_sim
