# What every build of kestrune needs from its surroundings, the tree's own
# and the web module's alike.
include(GNUInstallDirs)

# Links a library with every reference resolved; not under libFuzzer, where
# the sanitizer run-times live in the executables alone, nor in WebAssembly,
# which has no shared libraries.
function(qx_link_no_undefined target)
  if(NOT QX_FUZZING AND NOT EMSCRIPTEN)
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
endfunction()

# Floating-point results that must be the same bits on every machine (the
# decoder, its reference, the waveform bank): no fused multiply-adds but the
# explicit std::fma calls.
function(qx_exact_arithmetic target)
  target_compile_options(${target} PRIVATE -ffp-contract=off)
endfunction()

# Installed, the waveform bank is kestrune's, for every program that plays songs:
# KESTRUNE_BANK_NAME below a data folder (share/, or one of XDG_DATA_DIRS).
set(KESTRUNE_BANK_NAME kestrune/organya)
set(KESTRUNE_WAVE_SUBDIR ${CMAKE_INSTALL_DATADIR}/${KESTRUNE_BANK_NAME})
