# What a musician's machine gets, under one prefix (`cmake --install BUILD
# --prefix P`, and the Debian package with P = /usr):
#   lib/vst3/Ravelto.vst3, lib/lv2/Ravelto.lv2   the plug-in bundles, where
#                       hosts look by default (component "plugins");
#   bin/ravelto         the Standalone, and the programs the companion starts:
#                       codec-worker, the ring tools, the one-shot tools
#                       (component "programs");
#   share/doc/ravelto   the companion's and the driver's contracts, with the
#                       images they show (component "docs").
# Test programs (companion-sim, the headless host, the seam VST3, the picture
# tools, benchmarks, tests, fuzzers) are never installed: only what is named
# here is. packaging/installed-files.txt is the whole tree, and the install
# test fails on any file that is not on it.
# Plain lib/, not GNUInstallDirs' multiarch lib/x86_64-linux-gnu on Debian:
# hosts look for plug-ins in /usr/lib/vst3 and /usr/lib/lv2.

# The bundles are folders that JUCE assembles after the link; they are
# copied whole, with the executable bit of their shared objects. The folder
# depends on the configuration, so it is read from the target.
foreach(format VST3 LV2)
  if(TARGET ravelto-plugin_${format})
    string(TOLOWER ${format} folder)
    install(DIRECTORY $<GENEX_EVAL:$<TARGET_PROPERTY:ravelto-plugin_${format},JUCE_PLUGIN_ARTEFACT_FILE>>
      DESTINATION lib/${folder}
      USE_SOURCE_PERMISSIONS
      COMPONENT plugins)
  endif()
endforeach()

# On the PATH a program is named in lower case, like the package; the build
# names the Standalone after the product.
if(TARGET ravelto-plugin_Standalone)
  install(PROGRAMS $<TARGET_FILE:ravelto-plugin_Standalone>
    DESTINATION bin
    RENAME ravelto
    COMPONENT programs)
endif()

set(_rv_programs
    codec-worker
    ring-feed
    ring-drain
    studio-device-tool
    wavpush-live
    aafpush-cubase
    aafpush-studio-one
    aafpush-reaper
    midi-port-id
    pointer-drag)
foreach(program ${_rv_programs})
  # A folder left out with RAVELTO_EXCLUDE leaves its programs out; the
  # install test then says which files are missing.
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin COMPONENT programs)
  endif()
endforeach()

# Every document in docs/, and of docs/images only what a document shows
# (the README's pictures stay in the repository).
file(GLOB _rv_docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
set(_rv_doc_images "")
foreach(doc ${_rv_docs})
  file(STRINGS ${doc} _rv_lines REGEX "images/[A-Za-z0-9_.-]+")
  foreach(line ${_rv_lines})
    string(REGEX MATCHALL "images/[A-Za-z0-9_.-]+" _rv_refs "${line}")
    list(APPEND _rv_doc_images ${_rv_refs})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES _rv_doc_images)
install(FILES ${_rv_docs} DESTINATION share/doc/ravelto COMPONENT docs)
foreach(image ${_rv_doc_images})
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/docs/${image})
    message(FATAL_ERROR "a document in docs/ shows ${image}, which is not there")
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/docs/${image} DESTINATION share/doc/ravelto/images
    COMPONENT docs)
endforeach()
