-- A headless Ardour session that records two takes through the Ravelto VST3,
-- run by ardour7-lua (see run-ardour-session.sh, which sets the environment).
--
-- Environment:
--   RV_ARDOUR_SESSION_DIR   folder for the new session (must not exist)
--   RV_ARDOUR_TRACKS        track names, comma separated (default Bass,Drums,Keys)
--   RV_ARDOUR_PASS_SECONDS  length of each record pass (default 4)
--   RV_ARDOUR_SETTLE_SECONDS  time for the instances to reach the companion
--                             before the first pass (default 3)
--
-- Two passes, the two ways a take starts in a DAW:
--   1. from a parked transport: locate, arm the session, roll;
--   2. punched in while rolling: roll, then arm the session mid-roll.
-- Every line meant for the runner starts with "ARDOUR ", "PASS " or "REGION ";
-- a failure prints "ARDOUR-FAIL <why>" and ends with status 1.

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

local sessionDir = env("RV_ARDOUR_SESSION_DIR", nil)
if sessionDir == nil then
    fail("RV_ARDOUR_SESSION_DIR is not set")
end
local passSeconds = tonumber(env("RV_ARDOUR_PASS_SECONDS", "4"))
local settleSeconds = tonumber(env("RV_ARDOUR_SETTLE_SECONDS", "3"))
if passSeconds == nil or passSeconds < 1 or passSeconds > 600 then
    fail("RV_ARDOUR_PASS_SECONDS must be a number of seconds from 1 to 600")
end
if settleSeconds == nil or settleSeconds < 0 or settleSeconds > 60 then
    fail("RV_ARDOUR_SETTLE_SECONDS must be a number of seconds from 0 to 60")
end
local trackNames = {}
for name in string.gmatch(env("RV_ARDOUR_TRACKS", "Bass,Drums,Keys"), "[^,]+") do
    trackNames[#trackNames + 1] = name
end
if #trackNames < 1 or #trackNames > 16 then
    fail("RV_ARDOUR_TRACKS must name 1 to 16 tracks")
end

local rate = 48000
local UI = ARDOUR.TransportRequestSource.TRS_UI

-- The dummy backend: no sound card needed, and its "Sine Wave" device gives
-- every input channel a tone, so each track records real audio.
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
if backend == nil or backend:isnil() then
    fail("no \"None (Dummy)\" audio backend")
end
backend:set_device_name("Sine Wave")
backend:set_sample_rate(rate)
backend:set_buffer_size(512)
if AudioEngine:start(false) ~= 0 then
    fail("the audio engine did not start")
end

local session = create_session(sessionDir, "ravelto-takes", rate)
if session == nil then
    fail("cannot create a session in " .. sessionDir)
end
say("ARDOUR session=" .. sessionDir .. " rate=" .. rate)

-- Record what comes in, not what was recorded before (software monitoring).
ARDOUR.config():set_monitoring_model(ARDOUR.MonitorModel.SoftwareMonitoring)

local tracks = {}
for _, name in ipairs(trackNames) do
    local list = Session:new_audio_track(2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
        ARDOUR.TrackMode.Normal, true)
    if list:size() ~= 1 then
        fail("cannot create track " .. name)
    end
    local track = list:front()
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

local function stopAndSettle(pass)
    Session:request_stop(false, false, UI)
    waitFor("the transport to stop", function() return not Session:transport_rolling() end, 10)
    say("PASS " .. pass .. " stopped at=" .. Session:transport_sample())
    -- Room for the stop edges and their re-sends before the next take.
    sleep(3)
end

-- Pass 1: parked at 1 s, armed, then rolled.
Session:request_locate(rate, false, ARDOUR.LocateTransportDisposition.MustStop, UI)
waitFor("the locate", function() return Session:transport_sample() == rate end, 10)
Session:maybe_enable_record(false)
Session:request_roll(UI)
waitFor("recording to start", function() return Session:actively_recording() end, 10)
say("PASS 1 recording from-park at=" .. Session:transport_sample())
sleep(passSeconds)
stopAndSettle(1)

-- Pass 2: rolling from 20 s (later for long passes), armed one second into the roll (a punch-in).
Session:disable_record(false, false)
local pass2Start = math.max(20, math.ceil(passSeconds) + 8) * rate
Session:request_locate(pass2Start, false, ARDOUR.LocateTransportDisposition.MustStop, UI)
waitFor("the locate", function() return Session:transport_sample() == pass2Start end, 10)
Session:request_roll(UI)
waitFor("the roll", function() return Session:transport_rolling() end, 10)
sleep(1)
say("PASS 2 rolling at=" .. Session:transport_sample())
Session:maybe_enable_record(false)
waitFor("recording to start", function() return Session:actively_recording() end, 10)
say("PASS 2 recording punch-in at=" .. Session:transport_sample())
sleep(passSeconds)
stopAndSettle(2)

Session:disable_record(false, false)
Session:save_state("", false, false, false, false, false)
say("ARDOUR saved")

-- Where Ardour placed each recorded region, in samples on its timeline.
for _, track in ipairs(tracks) do
    local index = 0
    local regions = {}
    for region in track:playlist():region_list():iter() do
        regions[#regions + 1] = region
    end
    table.sort(regions, function(a, b) return a:position():samples() < b:position():samples() end)
    for _, region in ipairs(regions) do
        index = index + 1
        say(string.format("REGION track=%s pass=%d position=%d length=%d", track:name(), index,
            region:position():samples(), region:length():samples()))
    end
end

close_session()
say("ARDOUR done")
quit()
