#pragma once

// What the editor shows and what it may change, as one narrow view of the
// instance. The plug-in's view reads the processor's single-word fields and
// text cells without waiting for the audio thread; the screenshot tool and
// the tests give the editor a scripted view instead.

#include <cstdint>
#include <string>
#include <vector>

#include "model/Role.h"
#include "model/TakeCase.h"

namespace ravelto::editor {

// One entry of the companion's directory of sources.
struct SourceEntry {
    std::string uid;
    std::string user;
    std::string name;
    bool online = false;
};

// The sources a Receive instance can choose from: the editor's copy of the
// bridge's source directory, as it stood at `version`. The picker is built
// from it and the main card names the chosen source with it.
struct SourceChoices {
    std::int64_t version = 0;
    std::vector<SourceEntry> entries;
};

// What the take cards need to know about takes: the take case of this host
// and format, and the process's recording flags.
struct TakeFacts {
    model::TakeCase takeCase = model::TakeCase::Takes;
    std::int32_t liveScriptState = -1;  // -1 unknown, 0 down, 1 up
    bool recording = false;
    bool takeTruthSaid = false;
};

class TakeView {
public:
    virtual ~TakeView() = default;
    virtual TakeFacts takeFacts() = 0;
};

// One reading of the instance, taken by the editor's tick and paint.
struct InstanceFacts {
    bool onMasterBus = false;
    model::Role roleUser = model::Role::Send;
    std::int32_t roleSource = 0;
    bool masterRecord = false;
    std::string stemName;
    std::string trackName;
    std::string serverHost = "127.0.0.1";
    std::string sessionCode;
    std::string subscribedSourceUid;
    float inputLevel = 0.0f;
    bool bypassed = false;
    std::int32_t queuedFiles = 0;
    bool appLinked = false;
};

class EditorModel : public TakeView {
public:
    ~EditorModel() override = default;

    virtual InstanceFacts facts() = 0;
    virtual std::int64_t sourceDirectoryVersion() = 0;
    // A copy, taken under the directory's lock.
    virtual SourceChoices sourceDirectory() = 0;

    // Changes the user makes (message thread).
    virtual void setSubscription(const std::string& uid) = 0;
    // Stores the name; marks the hello dirty when it changed.
    virtual void setStemName(const std::string& name) = 0;
    // Stores the switch; marks the hello dirty when it changed.
    virtual void setMasterRecord(bool on) = 0;
    // Parses "code[@host[:port]]", sets the code, clears the companion link
    // and flags the code as changed. Returns the parsed code.
    virtual std::string connectWithInput(const std::string& text) = 0;
};

}  // namespace ravelto::editor
