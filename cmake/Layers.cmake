# The layers as the libraries link them. platform/ and core/ sit below everything else and link nothing
# above them; the tracker, the characters and the updater (like platform/ and core/) run without a display
# and never link GTK, WebKit, libwnck or the indicator. The check runs at configure time over the targets'
# link dependencies, direct and inherited, so a link that breaks a layer fails the build before it starts.

set(QUILLO_APPLICATION_LAYERS quillo_sessions quillo_characters quillo_bundle quillo_shell quillo_settings
    quillo_modes quillo quillo-desktop)
set(QUILLO_DESKTOP_PACKAGES PkgConfig::GTKMM PkgConfig::WEBKIT PkgConfig::WNCK PkgConfig::INDICATOR)

# Every target and library that `target` links, directly or through the targets it links.
function(quillo_linked target out)
  set(_seen)
  set(_todo ${target})
  while(_todo)
    list(POP_FRONT _todo _current)
    if(NOT TARGET ${_current})
      continue()
    endif()
    get_target_property(_type ${_current} TYPE)
    set(_links)
    if(NOT _type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(_direct ${_current} LINK_LIBRARIES)
      if(_direct)
        list(APPEND _links ${_direct})
      endif()
    endif()
    get_target_property(_inherited ${_current} INTERFACE_LINK_LIBRARIES)
    if(_inherited)
      list(APPEND _links ${_inherited})
    endif()
    foreach(_link ${_links})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _link "${_link}")
      if(NOT _link IN_LIST _seen)
        list(APPEND _seen ${_link})
        list(APPEND _todo ${_link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${_seen} PARENT_SCOPE)
endfunction()

# Fails the configuration when `target` links any of the given targets.
function(quillo_forbid_links target)
  quillo_linked(${target} _linked)
  foreach(_forbidden ${ARGN})
    if(_forbidden IN_LIST _linked)
      message(FATAL_ERROR "${target} links ${_forbidden}, a layer above it")
    endif()
  endforeach()
endfunction()

function(quillo_check_layers)
  # platform/ (its desktop part included) links nothing of core/ or above.
  foreach(_target quillo_platform quillo_desktop quillo-idle quillo-apps)
    quillo_forbid_links(${_target} quillo_core ${QUILLO_APPLICATION_LAYERS})
  endforeach()
  quillo_forbid_links(quillo_core ${QUILLO_APPLICATION_LAYERS})
  # The libraries that run without a display, and what the console modes load: the program itself and
  # the small libraries of X11 alone that it borrows from where a display exists.
  foreach(_target quillo_platform quillo_core quillo_sessions quillo_characters quillo_bundle quillo_modes quillo
                  quillo-idle quillo-apps)
    quillo_forbid_links(${_target} quillo_desktop ${QUILLO_DESKTOP_PACKAGES})
  endforeach()
endfunction()
