// The factory presets in the order "last" and "next" step through them: the name of each
// one's resource and the name the editor shows. The resource generator writes each resource
// from the row of resources/presets.csv that carries its name, so this table is plain data
// that both the generator and the application compile.
#pragma once

struct KX_Factory_Preset {
  const char* resource;
  const char* display;
};

inline constexpr KX_Factory_Preset kFactoryPresets[] = {
    {"p_clean", "Clean"},
    {"p_cleanhflimit", "Clean HF limited"},
    {"p_lightdistone", "First ligth distorded"},
    {"p_lightdisttwo", "Second light distorted"},
    {"p_lightdistthree", "Third light distorted"},
    {"p_limitdistorted", "Limiter distortion"},
    {"p_hardaddclean", "Hard and limited clean"},
    {"p_hardassy", "Hard assymetric"},
    {"p_hardelse", "Else Hard"},
    {"p_hardhard", "Just Hard"},
    {"p_hardlast", "Last Hard"},
    {"p_hardlimitsmall", "Hard slightly limited"},
    {"p_hardsoft", "Soft hard"},
    {"p_hardwide", "Wide frequency hard"},
    {"p_softassy", "Soft assymetric"},
};
