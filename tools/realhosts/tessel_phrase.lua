ardour {
	["type"]    = "dsp",
	name        = "Tessel Test Phrase",
	category    = "Instrument",
	license     = "MIT",
	author      = "Tessel",
	description = [[The Tessel test host's plucked phrase, sample for sample: silent while the
transport stands, sample k of the phrase at transport position k while it rolls.]]
}

function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1 } }
end

-- The same arithmetic as the test host's phrase_sample, in the same order, in double
-- precision; the buffer stores it as a float, as the test host does.
local function phrase (k)
	if k < 0 then return 0 end
	local note, t = k // 12000, k % 12000
	local period = 97 + 41 * (note % 5)
	local phase = (t % period) / period
	local tri = phase < 0.5 and 4.0 * phase - 1.0 or 3.0 - 4.0 * phase
	local octave = (t % (period // 2)) < period // 4 and 0.3 or -0.3
	local envelope = (12000 - t) / 12000
	local hash = (k * 2654435761) & 0xFFFFFFFF
	local pick = t < 200 and ((hash >> 8) / 16777216.0 - 0.5) * 0.5 or 0.0
	return 0.4 * envelope * envelope * (tri + octave) + pick
end

function dsp_run (ins, outs, n_samples)
	local a = {}
	local rolling = Session:transport_rolling ()
	local at = Session:transport_sample ()
	for s = 1, n_samples do
		a[s] = rolling and phrase (at + s - 1) or 0
	end
	for c = 1, #outs do
		outs[c]:set_table (a, n_samples)
	end
end
