ardour {
	["type"]    = "dsp",
	name        = "Corvane Pair Source",
	category    = "Utility",
	license     = "AGPL-3.0-or-later",
	author      = "Velmora Audio",
	description = [[Test signal for Corvane's sessions: white noise as mic A, and mic B the same noise 48 samples later and inverted. Part 0 plays A on the first channel and B on the second, part 1 A on every channel, part 2 B on every channel. Both follow the session's sample position, so that two tracks play one pair.]]
}

function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1 } }
end

function dsp_params ()
	return { { ["type"] = "input", name = "Part", min = 0, max = 2, default = 0, integer = true } }
end

-- A sample of white noise in [-0.5, 0.5) for every sample position, the same in every
-- instance: an integer hash of the position.
local function noise (n)
	local x = (n * 0x9E3779B1) & 0xFFFFFFFF
	x = ((x ~ (x >> 16)) * 0x85EBCA6B) & 0xFFFFFFFF
	x = ((x ~ (x >> 13)) * 0xC2B2AE35) & 0xFFFFFFFF
	x = x ~ (x >> 16)
	return x / 4294967296.0 - 0.5
end

function dsp_run (ins, outs, n_samples)
	local part = math.floor (CtrlPorts:array ()[1] + 0.5)
	local t0 = Session:transport_sample () + 1000000
	local out = {}
	for c = 1, #outs do out[c] = outs[c]:array () end
	for i = 1, n_samples do
		local t = t0 + i - 1
		local a = noise (t)
		local b = -noise (t - 48)
		for c = 1, #outs do
			if part == 0 then
				out[c][i] = (c == 2) and b or a
			elseif part == 1 then
				out[c][i] = a
			else
				out[c][i] = b
			end
		end
	end
end
