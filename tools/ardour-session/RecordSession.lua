-- A headless Ardour session that records takes through the Ravelto VST3,
-- run by ardour7-lua (see run-ardour-session.sh, which sets the environment).
--
-- Environment:
--   RV_ARDOUR_SESSION_DIR   folder for the new session (must not exist)
--   RV_ARDOUR_TRACKS        track names, comma separated (default Bass,Drums,Keys)
--   RV_ARDOUR_RATE          the backend's sample rate (default 48000)
--   RV_ARDOUR_BLOCK         the backend's buffer size in frames (default 512)
--   RV_ARDOUR_PASSES        the record passes, in order, comma separated
--                           (default parked,punch; kinds below)
--   RV_ARDOUR_PASS_SECONDS  length of each record pass (default 4)
--   RV_ARDOUR_SETTLE_SECONDS  time for the instances to reach the companion
--                             before the first pass (default 3)
--   RV_ARDOUR_HANDOFF_DIR   where the script asks whose plug-in to take away
--                           (the owner passes need it)
--   RV_ARDOUR_OWNER_WAIT_SECONDS  how long it waits for the answer (default 10)
--   RV_ARDOUR_INPUT         the dummy backend's device, i.e. what every input
--                           channel carries (default "Sine Wave")
--
-- The kinds of pass, the ways a musician makes a take:
--   parked    locate, arm the session, roll;
--   redo      stop, locate one second after the previous pass's start (over
--             the bars just recorded), arm, roll;
--   punch     roll, then arm the session a second into the roll;
--   loop      loop-record a 2-second loop range for two laps and half of a
--             third (one pass, one region per lap on every track);
--   remove-owner, deactivate-owner
--             a parked pass during which the plug-in that speaks for the take
--             (its owner) goes away: removed from its track, or deactivated
--             and left off for the rest of the session. Only the companion
--             knows which instance owns the take, so the script asks: it
--             writes HANDOFF/want-N (N the pass) and waits for HANDOFF/owner-N
--             holding the owner's track name.
-- Every line meant for the runner starts with "ARDOUR ", "PASS ", "OWNER" or
-- "REGION "; a failure prints "ARDOUR-FAIL <why>" and ends with status 1. An
-- owner that is not named in time is not a failure of the session: the pass
-- goes on untouched after "OWNER-TIMEOUT pass=N", and the test says so.

local function env(name, default)
    local value = os.getenv(name)
    if value == nil or value == "" then
        return default
    end
    return value
end

local function fail(why)
    print("ARDOUR-FAIL " .. why)
    io.stdout:flush()
    os.exit(1)
end

local function say(line)
    print(line)
    io.stdout:flush()
end

local function sleep(seconds)
    ARDOUR.LuaAPI.usleep(math.floor(seconds * 1000000))
end

local function wholeNumber(name, default, low, high)
    local value = tonumber(env(name, default))
    if value == nil or value ~= math.floor(value) or value < low or value > high then
        fail(name .. " must be a whole number from " .. low .. " to " .. high)
    end
    return value
end

local sessionDir = env("RV_ARDOUR_SESSION_DIR", nil)
if sessionDir == nil then
    fail("RV_ARDOUR_SESSION_DIR is not set")
end
local passSeconds = wholeNumber("RV_ARDOUR_PASS_SECONDS", "4", 1, 600)
local settleSeconds = wholeNumber("RV_ARDOUR_SETTLE_SECONDS", "3", 0, 60)
local rate = wholeNumber("RV_ARDOUR_RATE", "48000", 8000, 192000)
local block = wholeNumber("RV_ARDOUR_BLOCK", "512", 16, 8192)
local ownerWaitSeconds = wholeNumber("RV_ARDOUR_OWNER_WAIT_SECONDS", "10", 1, 120)
local handoffDir = env("RV_ARDOUR_HANDOFF_DIR", nil)

local trackNames = {}
for name in string.gmatch(env("RV_ARDOUR_TRACKS", "Bass,Drums,Keys"), "[^,]+") do
    trackNames[#trackNames + 1] = name
end
if #trackNames < 1 or #trackNames > 16 then
    fail("RV_ARDOUR_TRACKS must name 1 to 16 tracks")
end

local knownKinds = { parked = true, redo = true, punch = true, loop = true,
    ["remove-owner"] = true, ["deactivate-owner"] = true }
local passes = {}
for kind in string.gmatch(env("RV_ARDOUR_PASSES", "parked,punch"), "[^,]+") do
    if not knownKinds[kind] then
        fail("unknown pass kind '" .. kind .. "' in RV_ARDOUR_PASSES")
    end
    passes[#passes + 1] = kind
end
if #passes < 1 or #passes > 12 then
    fail("RV_ARDOUR_PASSES must name 1 to 12 passes")
end
local hasLoop = false
for index, kind in ipairs(passes) do
    if kind == "redo" and index == 1 then
        fail("a redo needs a pass before it")
    end
    if kind == "loop" then
        hasLoop = true
    end
    if (kind == "remove-owner" or kind == "deactivate-owner") and handoffDir == nil then
        fail("the owner passes need RV_ARDOUR_HANDOFF_DIR")
    end
end

-- Where each pass starts on the timeline, fixed before anything runs (the
-- loop range is placed when the session is made): a slot per pass, wide
-- enough for the pass and its drift, a redo inside the slot of the pass
-- it goes over.
local loopSeconds = 2
local slotSeconds = math.max(19, passSeconds + 15)
local passStart = {}
do
    local slot = 0
    for index, kind in ipairs(passes) do
        if kind == "redo" then
            passStart[index] = passStart[index - 1] + rate
        else
            passStart[index] = (1 + slot * slotSeconds) * rate
            slot = slot + 1
        end
    end
end

local UI = ARDOUR.TransportRequestSource.TRS_UI

-- The dummy backend: no sound card needed, and its devices are generators
-- that feed every input channel, so each track records real audio. "Sine
-- Wave" (the default) is a steady tone; the main command asks for one with
-- shape, such as "Sine Sweep Swell", whose swell has a period of its own on
-- each channel. A name the backend does not offer is refused here: the
-- backend itself takes any name and starts all the same.
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
if backend == nil or backend:isnil() then
    fail("no \"None (Dummy)\" audio backend")
end
local device = env("RV_ARDOUR_INPUT", "Sine Wave")
do
    local offered = {}
    for d in backend:enumerate_devices():iter() do
        if d.name == device then
            offered = nil
            break
        end
        offered[#offered + 1] = d.name
    end
    if offered ~= nil then
        fail("the dummy backend offers no device '" .. device .. "' (it offers: " .. table.concat(offered, ", ") .. ")")
    end
end
if backend:set_device_name(device) ~= 0 then
    fail("the dummy backend refused the device '" .. device .. "'")
end
backend:set_sample_rate(rate)
backend:set_buffer_size(block)
if AudioEngine:start(false) ~= 0 then
    fail("the audio engine did not start")
end
if math.floor(backend:sample_rate() + 0.5) ~= rate or backend:buffer_size() ~= block then
    fail("the backend runs at " .. backend:sample_rate() .. " Hz, " .. backend:buffer_size() ..
        " frames instead of " .. rate .. " Hz, " .. block .. " frames")
end

local sessionName = "ravelto-takes"
local session = create_session(sessionDir, sessionName, rate)
if session == nil then
    fail("cannot create a session in " .. sessionDir)
end

-- Ardour 7's Lua API cannot make a loop range: Locations only adds plain
-- ranges and a Location's flags cannot be set. A loop range is a range
-- flagged IsAutoLoop in the session file, so one is added as a plain range,
-- renamed and re-flagged in the saved file, and the session loaded again,
-- before any track or plug-in exists. Each loop pass moves it into place.
if hasLoop then
    Session:locations():add_range(Temporal.timepos_t(rate), Temporal.timepos_t(rate + loopSeconds * rate))
    Session:save_state("", false, false, false, false, false)
    close_session()
    local file = sessionDir .. "/" .. sessionName .. ".ardour"
    local f = io.open(file, "r")
    if f == nil then
        fail("cannot read " .. file)
    end
    local text = f:read("a")
    f:close()
    local flagged
    text, flagged = string.gsub(text, 'name="range1"([^>]*)flags="IsRangeMarker"',
        'name="Loop"%1flags="IsAutoLoop,IsHidden"')
    if flagged ~= 1 then
        fail("found no range to turn into the loop range in " .. file)
    end
    f = io.open(file, "w")
    f:write(text)
    f:close()
    session = load_session(sessionDir, sessionName)
    if session == nil or Session:locations():auto_loop_location() == nil then
        fail("the session with a loop range did not load")
    end
end
say("ARDOUR session=" .. sessionDir .. " rate=" .. rate .. " block=" .. Session:get_block_size())
if Session:get_block_size() ~= block then
    fail("the session runs " .. Session:get_block_size() .. "-frame blocks instead of " .. block)
end

-- Record what comes in, not what was recorded before (software monitoring).
ARDOUR.config():set_monitoring_model(ARDOUR.MonitorModel.SoftwareMonitoring)

local tracks = {}
for _, name in ipairs(trackNames) do
    local list = Session:new_audio_track(2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
        ARDOUR.TrackMode.Normal, true)
    if list:size() ~= 1 then
        fail("cannot create track " .. name)
    end
    -- front() hands out a reference into the list, which dies with the
    -- list; the session's own pointer to the track outlives it.
    local track = Session:route_by_name(list:front():name()):to_track()
    if track:isnil() then
        fail("cannot find track " .. name .. " in the session")
    end
    local plugin = ARDOUR.LuaAPI.new_plugin(Session, "Ravelto", ARDOUR.PluginType.VST3, "")
    if plugin:isnil() then
        fail("the Ravelto VST3 is not known to Ardour (was ardour-vst3-scanner run on the bundle?)")
    end
    if track:add_processor_by_index(plugin, 0, nil, true) ~= 0 then
        fail("cannot insert the plug-in on " .. name)
    end
    tracks[#tracks + 1] = track
    say("ARDOUR track=" .. track:name() .. " plugin=" .. plugin:display_name())
end
-- The script holds no reference to a plug-in from here on: one removed from
-- its track must be destroyed then, not when Lua collects its garbage.
collectgarbage()

for _, track in ipairs(tracks) do
    track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
end

-- The instances dial the companion from their timers; give them time to
-- say hello before anything is recorded.
sleep(settleSeconds)

local function waitFor(what, test, seconds)
    local deadline = ARDOUR.LuaAPI.monotonic_time() + seconds * 1000000
    while not test() do
        if ARDOUR.LuaAPI.monotonic_time() > deadline then
            fail("timed out waiting for " .. what)
        end
        sleep(0.01)
    end
end

local function locate(sample)
    Session:request_locate(sample, false, ARDOUR.LocateTransportDisposition.MustStop, UI)
    waitFor("the locate to " .. sample, function() return Session:transport_sample() == sample end, 10)
end

local function waitForRecording(pass, how)
    waitFor("recording to start", function() return Session:actively_recording() end, 10)
    say("PASS " .. pass .. " kind=" .. passes[pass] .. " recording " .. how .. " at=" .. Session:transport_sample())
end

-- The regions each pass added, printed when it ends (a redo's regions lie
-- over earlier ones, a loop pass leaves one per lap).
local seenRegions = {}
local function sayNewRegions(pass)
    for _, track in ipairs(tracks) do
        local fresh = {}
        for region in track:playlist():region_list():iter() do
            local id = region:to_stateful():id():to_s()
            if not seenRegions[id] then
                seenRegions[id] = true
                fresh[#fresh + 1] = region
            end
        end
        table.sort(fresh, function(a, b)
            if a:position():samples() ~= b:position():samples() then
                return a:position():samples() < b:position():samples()
            end
            return a:layer() < b:layer()
        end)
        for _, region in ipairs(fresh) do
            say(string.format("REGION track=%s pass=%d position=%d length=%d", track:name(), pass,
                region:position():samples(), region:length():samples()))
        end
    end
end

local function stopAndSettle(pass)
    Session:request_stop(false, false, UI)
    waitFor("the transport to stop", function() return not Session:transport_rolling() end, 10)
    say("PASS " .. pass .. " stopped at=" .. Session:transport_sample())
    if Session:get_play_loop() then
        Session:request_play_loop(false, false)
        waitFor("the loop to end", function() return not Session:get_play_loop() end, 10)
    end
    Session:disable_record(false, false)
    -- Room for the stop edges and their re-sends before the next take.
    sleep(3)
    sayNewRegions(pass)
end

local function trackNamed(name)
    for _, track in ipairs(tracks) do
        if track:name() == name then
            return track
        end
    end
    return nil
end

-- Asks the test whose plug-in owns the take and waits, bounded, for the
-- answer: the owner's track name, one line. Nil after the wait.
local function askOwner(pass)
    local want = io.open(handoffDir .. "/want-" .. pass, "w")
    if want == nil then
        fail("cannot write in " .. handoffDir)
    end
    want:write(pass .. "\n")
    want:close()
    local deadline = ARDOUR.LuaAPI.monotonic_time() + ownerWaitSeconds * 1000000
    local answer = handoffDir .. "/owner-" .. pass
    while ARDOUR.LuaAPI.monotonic_time() <= deadline do
        local f = io.open(answer, "r")
        if f ~= nil then
            local text = f:read(200) or ""
            f:close()
            return (string.gsub(text, "%s+$", ""))
        end
        sleep(0.02)
    end
    return nil
end

-- Mid-take, on the owner's track only: the plug-in is removed or
-- deactivated while the transport keeps recording.
local function takeOwnerAway(pass, action)
    local name = askOwner(pass)
    if name == nil then
        say("OWNER-TIMEOUT pass=" .. pass .. " waited=" .. ownerWaitSeconds)
        return
    end
    local track = trackNamed(name)
    if track == nil then
        say("OWNER-FAIL pass=" .. pass .. " named a track this session does not have")
        return
    end
    local plugin = track:nth_plugin(0)
    if plugin:isnil() then
        say("OWNER-FAIL pass=" .. pass .. " track=" .. name .. " has no plug-in left")
        return
    end
    if action == "removed" then
        if track:remove_processor(plugin, nil, true) ~= 0 then
            fail("cannot remove the plug-in from " .. name)
        end
    else
        plugin:deactivate()
    end
    plugin = nil
    collectgarbage()
    if not Session:actively_recording() then
        fail("recording stopped when the plug-in on " .. name .. " was " .. action)
    end
    say("OWNER pass=" .. pass .. " track=" .. name .. " action=" .. action .. " at=" .. Session:transport_sample())
end

for pass, kind in ipairs(passes) do
    local start = passStart[pass]
    if kind == "parked" or kind == "redo" or kind == "remove-owner" or kind == "deactivate-owner" then
        locate(start)
        Session:maybe_enable_record(false)
        Session:request_roll(UI)
        waitForRecording(pass, kind == "redo" and "over-earlier" or "from-park")
        if kind == "remove-owner" or kind == "deactivate-owner" then
            -- Long enough for the owner's start edge to reach the companion.
            sleep(1.5)
            takeOwnerAway(pass, kind == "remove-owner" and "removed" or "deactivated")
        end
        sleep(passSeconds)
    elseif kind == "punch" then
        locate(start)
        Session:request_roll(UI)
        waitFor("the roll", function() return Session:transport_rolling() end, 10)
        sleep(1)
        say("PASS " .. pass .. " kind=punch rolling at=" .. Session:transport_sample())
        Session:maybe_enable_record(false)
        waitForRecording(pass, "punch-in")
        sleep(passSeconds)
    elseif kind == "loop" then
        local loop = Session:locations():auto_loop_location()
        loop:set(Temporal.timepos_t(start), Temporal.timepos_t(start + loopSeconds * rate))
        say("PASS " .. pass .. " kind=loop range=" .. loop:start():samples() .. "-" .. loop:_end():samples())
        locate(start)
        Session:maybe_enable_record(false)
        Session:request_play_loop(true, true)
        waitForRecording(pass, "looping")
        -- Laps counted on the transport, not the clock, so that a slow
        -- machine still records two whole laps and part of a third.
        local wraps, last = 0, Session:transport_sample()
        waitFor("two laps", function()
            local now = Session:transport_sample()
            if now < last then
                wraps = wraps + 1
            end
            last = now
            return wraps >= 2
        end, 4 * loopSeconds + 10)
        sleep(loopSeconds / 2)
    end
    stopAndSettle(pass)
end

Session:save_state("", false, false, false, false, false)
say("ARDOUR saved")
close_session()
say("ARDOUR done")
quit()
