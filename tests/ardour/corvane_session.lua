-- Corvane in a headless Ardour session (ardour7-lua, Dummy backend), as a user sets it up
-- without touching Ardour's pin dialog. Run by tests/run-ardour-session.sh, which installs
-- the bundles, the test signal and the meter. Environment: CORVANE_FORMAT (vst3 or lv2),
-- CORVANE_SETUP (stereo, sidechain or mono), CORVANE_SESSION_DIR. Prints one line per
-- check, "pass ..." or "FAIL ...".
local format = os.getenv ("CORVANE_FORMAT")
local setup = os.getenv ("CORVANE_SETUP")
local dir = os.getenv ("CORVANE_SESSION_DIR")

local function say (line)
	print (line)
	io.stdout:flush ()
end

local s = create_session (dir, "corvane", 48000)
if not s then
	say ("FAIL the session could not be created")
	return
end

local function track (channels, name)
	return s:new_audio_track (channels, channels, nil, 1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
end

local function corvane ()
	if format == "vst3" then
		return ARDOUR.LuaAPI.new_plugin (s, "ABCDEF019182FAEB466E6D7254727631", ARDOUR.PluginType.VST3, "")
	end
	return ARDOUR.LuaAPI.new_plugin (s, "urn:velmora-audio:corvane", ARDOUR.PluginType.LV2, "")
end

local function source (part)
	local p = ARDOUR.LuaAPI.new_luaproc (s, "Corvane Pair Source")
	ARDOUR.LuaAPI.set_processor_param (p, 0, part)
	return p
end

-- The track with Corvane: the test signal, Corvane, then the meter.
local main = track (setup == "stereo" and 2 or 1, "A")
local plugin = corvane ()
if plugin:isnil () then
	say ("FAIL Ardour does not know the " .. format .. " plug-in")
	close_session ()
	return
end
main:add_processor_by_index (source (setup == "stereo" and 0 or 1), 0, nil, true)
main:add_processor_by_index (plugin, 1, nil, true)
local meter = ARDOUR.LuaAPI.new_luaproc (s, "Corvane Meter")
main:add_processor_by_index (meter, 2, nil, true)
local insert = plugin:to_insert ()

if setup == "sidechain" then
	-- Mic B on a track of its own, sent to Corvane's side-chain input.
	local b = track (1, "B")
	b:add_processor_by_index (source (2), 0, nil, true)
	main:add_sidechain (plugin)
	local sidechain = insert:sidechain_input ()
	b:output ():disconnect_all (nil)
	b:output ():audio (0):connect (sidechain:audio (0):name ())
end

s:request_roll (ARDOUR.TransportRequestSource.TRS_UI)

local mem = meter:to_insert ():plugin (0):to_luaproc ():shmem ():to_float (0):array ()
-- The mean square of the output's channels over two seconds, once a second has let
-- Corvane's smoothers and the session's latency settle.
local function measure ()
	ARDOUR.LuaAPI.usleep (1000000)
	local l, r, n = mem[1], mem[2], mem[3]
	ARDOUR.LuaAPI.usleep (2000000)
	local samples = mem[3] - n
	if samples <= 0 then return 0, 0 end
	return (mem[1] - l) / samples, (mem[2] - r) / samples
end

-- A's mean square: uniform noise in [-0.5, 0.5).
local reference = 1.0 / 12.0
local function check (name, expected, tolerance)
	local l, r = measure ()
	local ratio = { math.sqrt (l / reference), math.sqrt (r / reference) }
	local channels = main:n_outputs ():n_audio ()
	local ok = true
	local text = ""
	for c = 1, math.min (channels, 2) do
		ok = ok and math.abs (ratio[c] - expected) <= tolerance
		text = text .. string.format (" %.3f", ratio[c])
	end
	say ((ok and "pass " or "FAIL ") .. name .. ": output level over A's" .. text .. ", expected " .. string.format ("%.3f", expected))
end

local instances = insert:get_count ()
say ((instances == 1 and "pass " or "FAIL ") .. "instances: " .. instances)
local latency = plugin:signal_latency ()
say ((latency == 484 and "pass " or "FAIL ") .. "latency: " .. latency)

if setup == "mono" then
	if format == "vst3" then
		-- Ardour keeps the stereo default on a mono track and connects the side chain,
		-- both to silence: A is blended with silence, as the README says.
		check ("defaults, mic A blended with silence", 0.5, 0.03)
	else
		-- The LV2 counts an input once it carries sound: mic A alone.
		check ("defaults, mic A alone", 1.0, 0.03)
	end
else
	-- B is A 1 ms later and inverted: at the defaults the blend is half of each.
	check ("defaults, half A and half B", math.sqrt (0.5), 0.03)
	if format == "vst3" then
		-- Ardour sets an LV2's parameters only through control ports, which JUCE's LV2
		-- client has none of.
		ARDOUR.LuaAPI.set_processor_param (plugin, 3, 0.45) -- B Offset -1 ms: A waits for B
		ARDOUR.LuaAPI.set_processor_param (plugin, 2, 1.0)  -- Flip B Polarity
		check ("flip and B Offset -1 ms, A and B add up", 1.0, 0.03)
		ARDOUR.LuaAPI.set_processor_param (plugin, 2, 0.0)
		check ("B Offset -1 ms without the flip, A and B cancel", 0.0, 0.03)
	end
end

s:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
close_session ()
