-- Builds the real-host session in $SESSION_DIR: a mono track playing the test phrase into the
-- plugin $PLUGIN_NAME of type $PLUGIN_TYPE (LXVST, found on LXVST_PATH, unless told LV2, then
-- named by its URI and found on LV2_PATH), lists the plugin's name, maker and parameters,
-- sets parameter $SET_INDEX to $SET_VALUE, exports the first $FRAMES samples of the master bus
-- into $SESSION_DIR and saves the session. Run by tools/realhosts/check.sh with ardour7-lua.
local function log (s) io.stderr:write (s .. "\n") end
local dir, frames = os.getenv ("SESSION_DIR"), tonumber (os.getenv ("FRAMES"))
AudioEngine:set_backend ("None (Dummy)", "", "")
local s = create_session (dir, "session", 48000)
assert (s, "no session")
local t = Session:new_audio_track (1, 2, nil, 1, "Guitar", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false):front ()
local gen = ARDOUR.LuaAPI.new_luaproc (Session, "Tessel Test Phrase")
assert (not gen:isnil (), "no phrase generator")
t:add_processor_by_index (gen, 0, nil, true)
local p = ARDOUR.LuaAPI.new_plugin (Session, os.getenv ("PLUGIN_NAME"), ARDOUR.PluginType[os.getenv ("PLUGIN_TYPE") or "LXVST"], "")
assert (not p:isnil (), "no plugin named " .. os.getenv ("PLUGIN_NAME"))
t:add_processor_by_index (p, 1, nil, true)
local plug = p:to_insert ():plugin (0)
-- The plugin's control inputs: a VST's parameters, an LV2 plugin's input control ports.
local inputs = {}
for i = 0, plug:parameter_count () - 1 do
	local id = plug:nth_parameter (i, true)
	if plug:parameter_is_control (id) and plug:parameter_is_input (id) then inputs[#inputs + 1] = id end
end
print ("plugin: " .. plug:name () .. "; maker: " .. plug:maker () .. "; parameters: " .. #inputs)
for n, id in ipairs (inputs) do
	print (string.format ("parameter %d: %s = %g", n - 1, plug:parameter_label (id), ARDOUR.LuaAPI.get_processor_param (p, n - 1, true)))
end
local index, value = tonumber (os.getenv ("SET_INDEX")), tonumber (os.getenv ("SET_VALUE"))
ARDOUR.LuaAPI.set_processor_param (p, index, value)
print (string.format ("set parameter %d to %g: now %g", index, value, ARDOUR.LuaAPI.get_processor_param (p, index, true)))
-- Export the master bus, 32-bit float at the session rate, through the export preset that
-- check.sh put beside Ardour's own.
local e = Session:simple_export ()
e:set_range (0, frames)
e:set_folder (dir)
e:set_name ("host")
assert (e:set_preset (os.getenv ("EXPORT_PRESET")), "no export preset")
assert (e:run_export (), "the export failed")
print ("exported")
Session:save_state ("", false, false, false, false, false)
close_session ()
