# Packs the install shape into a bundle archive: one folder "Quillo" holding bin/quillo, share/quillo/app
# and whatever else the build installs (libraries, the desktop files), plus the bundle's version file.
# Called by the `bundle` target with BUILD, STAGE, VERSION and ARCHIVE.
file(REMOVE_RECURSE "${STAGE}")
# A staged install: the desktop caches are left alone and nothing outside the stage is touched.
set(ENV{DESTDIR} "${STAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix /Quillo --strip RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "installing into ${STAGE} failed")
endif()
# The desktop entry names the program by a fixed path, which a folder that moves around cannot keep.
file(REMOVE "${STAGE}/Quillo/share/applications/quillo.desktop")
file(WRITE "${STAGE}/Quillo/share/quillo/version" "${VERSION}\n")
# The updater unpacks no links (a link could point anywhere): a linked file goes in as a copy.
file(GLOB_RECURSE links LIST_DIRECTORIES true "${STAGE}/Quillo/*")
foreach(link IN LISTS links)
  if(IS_SYMLINK "${link}")
    file(REAL_PATH "${link}" target)
    file(REMOVE "${link}")
    file(COPY_FILE "${target}" "${link}")
  endif()
endforeach()
file(REMOVE "${ARCHIVE}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar czf "${ARCHIVE}" Quillo WORKING_DIRECTORY "${STAGE}"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "packing ${ARCHIVE} failed")
endif()
file(REMOVE_RECURSE "${STAGE}")
message(STATUS "Bundle: ${ARCHIVE}")
