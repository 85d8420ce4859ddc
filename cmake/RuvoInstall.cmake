# Installed programs and libraries find the toolkit's shared libraries through a RUNPATH
# relative to their own folder ($ORIGIN/...), so an installed tree starts wherever its prefix is
# (the default, `cmake --install --prefix`, a copied tree) without LD_LIBRARY_PATH.
#
# Every target gets "$ORIGIN/<bin to lib>" by default, which fits executables installed to
# CMAKE_INSTALL_BINDIR. A target installed anywhere else (a library, a helper below libexec, an
# application bundle) names its folder:
#
#   ruvo_install_rpath(<target> <destination>)
#     <destination> is the install folder relative to the prefix, as given to install(), e.g.
#     ${CMAKE_INSTALL_LIBEXECDIR}/ruvo or Applications/Foo.app/Contents/Linux.
#
# The build tree keeps CMake's absolute build RUNPATH; installing rewrites it.

# Sets <out> to "$ORIGIN" followed by the path from <destination> to the library folder.
function(ruvo_relative_rpath out destination)
  set(from "${destination}")
  set(to "${CMAKE_INSTALL_LIBDIR}")
  # Relative folders are below the same prefix; which one does not matter for the path between.
  if(NOT IS_ABSOLUTE "${from}" AND NOT IS_ABSOLUTE "${to}")
    set(from "/prefix/${from}")
    set(to "/prefix/${to}")
  else()
    if(NOT IS_ABSOLUTE "${from}")
      set(from "${CMAKE_INSTALL_PREFIX}/${from}")
    endif()
    if(NOT IS_ABSOLUTE "${to}")
      set(to "${CMAKE_INSTALL_PREFIX}/${to}")
    endif()
  endif()
  file(RELATIVE_PATH relative "${from}" "${to}")
  string(REGEX REPLACE "/$" "" relative "${relative}")
  if(relative STREQUAL "")
    set(${out} "$ORIGIN" PARENT_SCOPE)
  else()
    set(${out} "$ORIGIN/${relative}" PARENT_SCOPE)
  endif()
endfunction()

function(ruvo_install_rpath target destination)
  ruvo_relative_rpath(rpath "${destination}")
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}")
endfunction()

# The default for targets made from here on: executables in the program folder.
ruvo_relative_rpath(CMAKE_INSTALL_RPATH "${CMAKE_INSTALL_BINDIR}")

# Where the applications (.app folders) are installed, relative to the prefix. They hold
# programs and libraries, so they belong below lib/, not share/. Install rules and the tests
# that look for an installed application read this one variable.
set(RUVO_APPS_INSTALL_DIR "lib/ruvo/apps" CACHE STRING
  "Install folder of the .app folders, relative to the prefix")

# The machine-wide root the programs use when RUVO_SYSTEM_ROOT is unset: the local Library and
# Applications folders below it hold what an administrator's setup runs install. Source builds
# keep /opt/ruvo beside their default prefix; the Debian packages set /var/lib/ruvo.
set(RUVO_DEFAULT_SYSTEM_ROOT "/opt/ruvo" CACHE PATH
  "Machine-wide root of installed plug-ins and preferences when RUVO_SYSTEM_ROOT is unset")
# Where the uninstaller's desktop entry goes for that root: a folder on the desktop menu's
# search path that the administrator, not the package manager, owns.
set(RUVO_UNINSTALLER_DESKTOP_DIR "/usr/local/share/applications" CACHE PATH
  "Desktop-entry folder of the copied uninstaller for the default root")
foreach(setting RUVO_DEFAULT_SYSTEM_ROOT RUVO_UNINSTALLER_DESKTOP_DIR)
  if(NOT IS_ABSOLUTE "${${setting}}")
    message(FATAL_ERROR "${setting} must be an absolute path, not '${${setting}}'")
  endif()
endforeach()
