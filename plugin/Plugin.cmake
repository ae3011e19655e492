# The JUCE plug-in: thin glue over the subsystem libraries.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
# Debian's JUCE reads FLAC and Ogg Vorbis through the system libraries, so the
# plug-in must link them itself or it loads with undefined symbols.
pkg_check_modules(RV_SYSTEM_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)

set(RAVELTO_LV2_URI "https://ravelto.invalid/plugins/ravelto")
# Sanitizer builds take VST3 only: the headless host loads it, and the LV2
# build step runs a helper program that would itself be instrumented.
set(RAVELTO_PLUGIN_FORMATS "VST3;LV2;Standalone" CACHE STRING "Plug-in formats to build (Linux)")
set(_rv_formats ${RAVELTO_PLUGIN_FORMATS})
if(APPLE)
  list(APPEND _rv_formats AU)
endif()

# The version is the project's, so the VST3's class info, the LV2's
# doap:release and the Debian package say the same. The LV2 data writes the
# e-mail and the website as they are between angle brackets, so each must be
# a whole URI: an empty or bare one is read relative to the .ttl file.
juce_add_plugin(ravelto-plugin
  PRODUCT_NAME "Ravelto"
  VERSION ${PROJECT_VERSION}
  DESCRIPTION "Sends each track to the Ravelto companion and records takes with it"
  COMPANY_NAME "Ravelto"
  COMPANY_EMAIL "mailto:plugins@ravelto.example"
  COMPANY_WEBSITE "https://ravelto.example"
  BUNDLE_ID "com.ravelto.plugin"
  PLUGIN_MANUFACTURER_CODE Rvlt
  PLUGIN_CODE Rvpl
  FORMATS ${_rv_formats}
  IS_SYNTH FALSE
  NEEDS_MIDI_INPUT TRUE
  NEEDS_MIDI_OUTPUT FALSE
  IS_MIDI_EFFECT FALSE
  EDITOR_WANTS_KEYBOARD_FOCUS TRUE
  COPY_PLUGIN_AFTER_BUILD FALSE
  AU_EXPORT_PREFIX RaveltoJuceAU
  AU_MAIN_TYPE kAudioUnitType_Effect
  VST3_CATEGORIES Fx Tools
  LV2URI ${RAVELTO_LV2_URI})

# An instrumented bundle leaves the sanitizer runtime's symbols to the host
# executable that loads it (the headless host in sanitizer builds), so it
# cannot link with every symbol defined.
if(RAVELTO_SANITIZE)
  foreach(format VST3 LV2)
    if(TARGET ravelto-plugin_${format})
      target_link_options(ravelto-plugin_${format} PRIVATE -Wl,-z,undefs)
    endif()
  endforeach()
endif()

# The headless host's receive test reaches the instances through a seam
# (processor/TestSeam.cpp, `ravelto_test_seam_receive`) that is no part of
# the product. It sits in the shared code's archive, from which a wrapper
# takes only what something refers to, and nothing in the plug-in refers to
# it: the shipped VST3, LV2 and Standalone never contain it. A second VST3,
# the same wrapper over the same shared code, asks for the seam by name and
# is the only bundle that exports it; it is built beside the shipped ones,
# in a folder of its own, for the tests (`shipped_bundles_have_no_test_seam`
# holds both to this).
if(TARGET ravelto-plugin_VST3)
  set(RAVELTO_SEAM_VST3_DIR "${CMAKE_CURRENT_BINARY_DIR}/ravelto-plugin-seam_artefacts/VST3/Ravelto.vst3")
  # The wrapper's objects are the shipped VST3's own: compiled with the same
  # command line but for the target's name, they would only be compiled twice.
  add_library(ravelto-plugin-seam_VST3 MODULE $<TARGET_OBJECTS:ravelto-plugin_VST3>)
  target_link_libraries(ravelto-plugin-seam_VST3 PRIVATE ravelto-plugin)
  target_link_options(ravelto-plugin-seam_VST3 PRIVATE -Wl,--undefined=ravelto_test_seam_receive)
  if(RAVELTO_SANITIZE)
    target_link_options(ravelto-plugin-seam_VST3 PRIVATE -Wl,-z,undefs)
  else()
    target_link_options(ravelto-plugin-seam_VST3 PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(ravelto-plugin-seam_VST3 PROPERTIES
    OUTPUT_NAME Ravelto
    PREFIX ""
    SUFFIX .so
    LIBRARY_OUTPUT_DIRECTORY "${RAVELTO_SEAM_VST3_DIR}/Contents/${JUCE_TARGET_ARCHITECTURE}-linux"
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    JUCE_PLUGIN_ARTEFACT_FILE "${RAVELTO_SEAM_VST3_DIR}")
endif()
# The editor's three typefaces, embedded. scripts/setup.sh puts them here
# from their packages and checks their hashes.
set(RAVELTO_FONT_DIR "/usr/local/share/ravelto/fonts" CACHE PATH "Where scripts/setup.sh installed the editor's fonts")
set(_rv_fonts
  ${RAVELTO_FONT_DIR}/DMSans-Regular.ttf
  ${RAVELTO_FONT_DIR}/DMSans-Bold.ttf
  ${RAVELTO_FONT_DIR}/JetBrainsMono-Medium.ttf)
foreach(font ${_rv_fonts})
  if(NOT EXISTS ${font})
    message(FATAL_ERROR "${font} is missing: run scripts/setup.sh (or set RAVELTO_FONT_DIR)")
  endif()
endforeach()
juce_add_binary_data(ravelto_fonts HEADER_NAME BinaryData.h NAMESPACE BinaryData SOURCES ${_rv_fonts})
# Only the font code sees the generated header, so the framework's sources
# in the plug-in keep their compile lines (and their cached objects).
set(RAVELTO_FONT_INCLUDE $<TARGET_PROPERTY:ravelto_fonts,INTERFACE_INCLUDE_DIRECTORIES>)
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/editor/RVFonts.cpp
  PROPERTIES INCLUDE_DIRECTORIES "${RAVELTO_FONT_INCLUDE}")

target_sources(ravelto-plugin PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/processor/PluginProcessor.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/processor/AudioPath.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/processor/InstanceSession.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/processor/InstanceTakes.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/processor/BridgeReceive.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/processor/Tick.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/processor/ReceiveControl.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/processor/TestSeam.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/processor/SavedStateHost.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/editor/PluginEditor.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/editor/ProcessorEditorModel.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/editor/RVFonts.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/editor/RVLookAndFeel.cpp)
if(APPLE)
  target_sources(ravelto-plugin PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/processor/AudioUnitEntry.mm)
endif()

target_include_directories(ravelto-plugin PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

target_compile_definitions(ravelto-plugin
  PUBLIC
    # Debian's headers fall back to the product name as the LV2 URI before the
    # generated defines are read; hosts then cannot instantiate the plug-in.
    JucePlugin_LV2URI="${RAVELTO_LV2_URI}"
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    # The plug-in takes MIDI but ignores it: the VST3 wrapper's stand-in
    # parameters for MIDI controllers (over two thousand, hidden) would only
    # cost every host memory per instance and work on every audio block.
    JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1)

target_link_libraries(ravelto-plugin
  PRIVATE
    juce::juce_audio_utils
    juce::juce_audio_formats
  PUBLIC
    ravelto::model
    ravelto::processor_core
    ravelto::diagnostics
    ravelto::breadcrumbs
    ravelto::bridge
    ravelto::bridge_session
    ravelto::identity
    ravelto::takes
    ravelto::take_watch
    ravelto::witnesses
    ravelto::state
    ravelto::editor_model
    $<LINK_ONLY:ravelto_fonts>
    PkgConfig::RV_SYSTEM_CODECS
    juce::juce_recommended_config_flags)

# Our own sources get the project's warnings; JUCE's module sources are
# compiled inside the same target, so warnings are set per source file.
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/processor/PluginProcessor.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/processor/AudioPath.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/processor/InstanceSession.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/processor/InstanceTakes.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/processor/BridgeReceive.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/processor/Tick.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/processor/ReceiveControl.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/processor/TestSeam.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/processor/SavedStateHost.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/editor/PluginEditor.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/editor/ProcessorEditorModel.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/editor/RVFonts.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/editor/RVLookAndFeel.cpp
  PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra;-Wshadow;-Wnon-virtual-dtor;-Woverloaded-virtual")

add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/plugin-tests)
add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/bench ${CMAKE_CURRENT_BINARY_DIR}/plugin-bench)
