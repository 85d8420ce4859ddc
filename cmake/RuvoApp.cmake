include(RuvoBundle) # for ruvo_write_info_plist

# Applications: a folder "X.app" holding Contents/Info.plist, the program in Contents/Linux/X,
# its resources in Contents/Resources and the toolkit's shared libraries it needs in
# Contents/Frameworks. The program finds those libraries through a relative RUNPATH
# ($ORIGIN/../Frameworks), so the folder starts wherever it is copied to, without
# LD_LIBRARY_PATH; the build tree holds the same folder as the installation.
#
#   ruvo_add_app(<target>
#     APP_NAME <name>               folder <name>.app, program Contents/Linux/<name>
#     SOURCES <file>...
#     [LIBS <library>...]           linked PRIVATE
#     [IDENTIFIER <id>]             CFBundleIdentifier; "com.ruvo.<name>" by default
#     [VERSION <x.y>]               CFBundleVersion and CFBundleShortVersionString
#     [DISPLAY_NAME <text>]         CFBundleName; <name> by default
#     [RESOURCES <file>...]         copied into Contents/Resources under their own names
#     [RESOURCE_PROGRAMS <target>...]  executables copied into Contents/Resources
#     [NESTED_APPS <target>...]     other ruvo_add_app targets copied into Contents/Resources
#     [SHARED_LIBS <target>...]     shared libraries copied into Contents/Frameworks under
#                                   their soname (they must also be in LIBS to be linked)
#     [OUTPUT_DIRECTORY <dir>]      where the .app folder is made; <build>/apps by default
#     [INSTALL_DESTINATION <dir>]   install the .app folder below <dir> (relative to the prefix)
#     [BIN_LINK]                    with INSTALL_DESTINATION: a symbolic link
#                                   <prefix>/<bindir>/<name> to the installed program
#     [DESKTOP_ENTRY <template>]    with INSTALL_DESTINATION: a freedesktop desktop entry made
#                                   from <template> at install time (@EXEC@ becomes the
#                                   installed program's path, @ICON@ the installed icon's) and
#                                   put into <prefix>/share/applications/ under the template's
#                                   name without ".in"
#     [ICON <file>]                 installed to <prefix>/share/icons/hicolor/<size>/apps/
#                                   (scalable for .svg) and copied into Contents/Resources
#     [COMPONENT <name>])           install component of all of the above; <name> of the
#                                   application by default, so that
#                                   cmake --install <build> --component <name> installs just it
#
# The target is the executable. Its property RUVO_APP_DIR names the .app folder, for tests:
# $<TARGET_PROPERTY:<target>,RUVO_APP_DIR>.
function(ruvo_add_app target)
  cmake_parse_arguments(ARG "BIN_LINK"
    "APP_NAME;IDENTIFIER;VERSION;DISPLAY_NAME;OUTPUT_DIRECTORY;INSTALL_DESTINATION;DESKTOP_ENTRY;ICON;COMPONENT"
    "SOURCES;LIBS;RESOURCES;RESOURCE_PROGRAMS;NESTED_APPS;SHARED_LIBS" ${ARGN})
  foreach(required APP_NAME SOURCES)
    if(NOT ARG_${required})
      message(FATAL_ERROR "ruvo_add_app(${target}): ${required} is required")
    endif()
  endforeach()
  if((ARG_BIN_LINK OR ARG_DESKTOP_ENTRY) AND NOT ARG_INSTALL_DESTINATION)
    message(FATAL_ERROR "ruvo_add_app(${target}): BIN_LINK and DESKTOP_ENTRY need "
                        "INSTALL_DESTINATION")
  endif()

  set(name "${ARG_APP_NAME}")
  set(identifier "${ARG_IDENTIFIER}")
  if(NOT identifier)
    string(MAKE_C_IDENTIFIER "${name}" identifier_part)
    set(identifier "com.ruvo.${identifier_part}")
  endif()
  set(version "${ARG_VERSION}")
  if(NOT version)
    set(version "${PROJECT_VERSION}")
  endif()
  set(display_name "${ARG_DISPLAY_NAME}")
  if(NOT display_name)
    set(display_name "${name}")
  endif()
  set(output_directory "${ARG_OUTPUT_DIRECTORY}")
  if(NOT output_directory)
    set(output_directory "${CMAKE_BINARY_DIR}/apps")
  endif()
  set(app_dir "${output_directory}/${name}.app")
  set(resource_dir "${app_dir}/Contents/Resources")
  set(frameworks_dir "${app_dir}/Contents/Frameworks")

  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  # The generator expression keeps multi-configuration generators from adding a folder per
  # configuration below Contents/Linux. The build tree's program already carries the relative
  # RUNPATH, so the installation copies the folder as it is.
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${name}"
    RUNTIME_OUTPUT_DIRECTORY "${app_dir}/Contents/Linux$<0:>"
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN/../Frameworks"
    RUVO_APP_DIR "${app_dir}")
  # RUNPATH rather than RPATH, so that LD_LIBRARY_PATH still wins when someone needs it.
  target_link_options(${target} PRIVATE -Wl,--enable-new-dtags)

  ruvo_write_info_plist("${app_dir}/Contents/Info.plist" "${name}" "${identifier}"
                        "${display_name}" APPL "${version}")

  # Resources are copied whenever they change.
  set(resource_files ${ARG_RESOURCES})
  if(ARG_ICON)
    list(APPEND resource_files "${ARG_ICON}")
  endif()
  set(copied_resources)
  foreach(resource IN LISTS resource_files)
    get_filename_component(source "${resource}" ABSOLUTE)
    get_filename_component(resource_name "${resource}" NAME)
    add_custom_command(
      OUTPUT "${resource_dir}/${resource_name}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${resource_dir}"
      COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${source}" "${resource_dir}/${resource_name}"
      DEPENDS "${source}"
      VERBATIM)
    list(APPEND copied_resources "${resource_dir}/${resource_name}")
  endforeach()
  if(copied_resources)
    add_custom_target(${target}_resources DEPENDS ${copied_resources})
    add_dependencies(${target} ${target}_resources)
  endif()

  # Programs, libraries and nested applications are copied after each link of the program, so
  # that the folder is complete whenever the program is up to date.
  foreach(program IN LISTS ARG_RESOURCE_PROGRAMS)
    add_dependencies(${target} ${program})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${resource_dir}"
      COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:${program}>" "${resource_dir}/"
      VERBATIM)
  endforeach()
  foreach(library IN LISTS ARG_SHARED_LIBS)
    add_dependencies(${target} ${library})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${frameworks_dir}"
      COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:${library}>"
              "${frameworks_dir}/$<TARGET_SONAME_FILE_NAME:${library}>"
      VERBATIM)
  endforeach()
  foreach(nested IN LISTS ARG_NESTED_APPS)
    add_dependencies(${target} ${nested})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "${CMAKE_COMMAND}" -E copy_directory "$<TARGET_PROPERTY:${nested},RUVO_APP_DIR>"
              "${resource_dir}/$<TARGET_PROPERTY:${nested},OUTPUT_NAME>.app"
      VERBATIM)
  endforeach()

  if(NOT ARG_INSTALL_DESTINATION)
    return()
  endif()
  set(component "${ARG_COMPONENT}")
  if(NOT component)
    set(component "${name}")
  endif()
  install(DIRECTORY "${app_dir}" DESTINATION "${ARG_INSTALL_DESTINATION}" USE_SOURCE_PERMISSIONS
    COMPONENT "${component}")
  set(installed_program "${ARG_INSTALL_DESTINATION}/${name}.app/Contents/Linux/${name}")
  if(ARG_BIN_LINK)
    # A relative link, so that a moved prefix keeps working; the program finds its .app through
    # /proc/self/exe, which resolves the link.
    file(RELATIVE_PATH link_target "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${installed_program}")
    install(CODE "
      set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${name}\")
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
      file(REMOVE \"\${link}\")
      file(CREATE_LINK \"${link_target}\" \"\${link}\" SYMBOLIC)
      message(STATUS \"Installing: \${link} -> ${link_target}\")"
      COMPONENT "${component}")
  endif()
  set(icon_path "")
  if(ARG_ICON)
    get_filename_component(icon_name "${ARG_ICON}" NAME)
    if(icon_name MATCHES "\\.svg$")
      set(icon_size scalable)
    else()
      set(icon_size 256x256)
    endif()
    set(icon_destination "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${icon_size}/apps")
    install(FILES "${ARG_ICON}" DESTINATION "${icon_destination}" COMPONENT "${component}")
    set(icon_path "${icon_destination}/${icon_name}")
  endif()
  if(ARG_DESKTOP_ENTRY)
    get_filename_component(template "${ARG_DESKTOP_ENTRY}" ABSOLUTE)
    get_filename_component(entry_name "${ARG_DESKTOP_ENTRY}" NAME)
    string(REGEX REPLACE "\\.in$" "" entry_name "${entry_name}")
    # Written at install time, so that the paths follow a prefix given to cmake --install. The
    # paths are absolute: a prefix such as /opt/ruvo is not on the menu's search path for
    # programs or icons.
    install(CODE "
      file(READ \"${template}\" entry)
      string(REPLACE \"@EXEC@\" \"\${CMAKE_INSTALL_PREFIX}/${installed_program}\" entry \"\${entry}\")
      if(NOT \"${icon_path}\" STREQUAL \"\")
        string(REPLACE \"@ICON@\" \"\${CMAKE_INSTALL_PREFIX}/${icon_path}\" entry \"\${entry}\")
      endif()
      set(entry_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/${entry_name}\")
      file(WRITE \"\${entry_file}\" \"\${entry}\")
      message(STATUS \"Installing: \${entry_file}\")"
      COMPONENT "${component}")
  endif()
endfunction()
