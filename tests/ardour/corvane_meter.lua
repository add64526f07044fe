ardour {
	["type"]    = "dsp",
	name        = "Corvane Meter",
	category    = "Utility",
	license     = "AGPL-3.0-or-later",
	author      = "Velmora Audio",
	description = [[Test meter for Corvane's sessions: passes the audio through and adds up the squares of each channel's samples, and the samples counted, in its shared memory.]]
}

function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1 } }
end

function dsp_init (rate)
	self:shmem ():allocate (4)
	self:shmem ():clear ()
end

function dsp_run (ins, outs, n_samples)
	local mem = self:shmem ():to_float (0):array ()
	for c = 1, #ins do
		if ins[c] ~= outs[c] then
			ARDOUR.DSP.copy_vector (outs[c], ins[c], n_samples)
		end
	end
	-- Each block's sum first, so that the running totals lose little precision.
	for c = 1, math.min (#outs, 2) do
		local x = outs[c]:array ()
		local sum = 0
		for i = 1, n_samples do sum = sum + x[i] * x[i] end
		mem[c] = mem[c] + sum
	end
	mem[3] = mem[3] + n_samples
end
