# Resources as text: resource scripts compiled at build time by tools/resource_compiler into
# the C++ of a resource table, linked into the program or library that owns them. The
# compiler runs on the build machine, so a 32-bit build (which the machine cannot run) makes
# none.

# zev_resources(<target> SCRIPT <file> [IMAGE_FOLDERS <folder>...] [DEPENDS <target or file>...]):
# the script's resources in <target>. Image files are looked for beside the script, then in the
# image folders (where build-time programs draw them; DEPENDS names those programs).
function(zev_resources target)
  cmake_parse_arguments(R "" "SCRIPT" "IMAGE_FOLDERS;DEPENDS" ${ARGN})
  cmake_path(ABSOLUTE_PATH R_SCRIPT BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  set(folders)
  foreach(folder IN LISTS R_IMAGE_FOLDERS)
    list(APPEND folders -I ${folder})
  endforeach()
  add_custom_command(OUTPUT ${source}
    COMMAND resource_compiler ${R_SCRIPT} -o ${source} -d ${source}.d ${folders}
    DEPENDS resource_compiler ${R_SCRIPT} ${R_DEPENDS}
    DEPFILE ${source}.d
    COMMENT "Compiling the resources of ${target}")
  target_sources(${target} PRIVATE ${source})
  target_link_libraries(${target} PRIVATE platform_shared)
  # A program's table is found through the program's own handle, so it must be exported.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE -Wl,--export-dynamic-symbol=ZevResourceDirectory)
  endif()
endfunction()

# zev_resource_library(<name> SCRIPT <file> ...): a resource library <name>.dll holding only the
# script's resources (its VERSIONINFO gives its version resource).
function(zev_resource_library name)
  add_library(${name} SHARED)
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".dll" OUTPUT_NAME ${name})
  zev_resources(${name} ${ARGN})
endfunction()
