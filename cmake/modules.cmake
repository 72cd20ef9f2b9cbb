# One static library per module of src/, each reachable only through its own include root.
#
# A module's root (in the build tree) holds links to the headers it exposes, under the same names as in
# src/ ("capture/monitors.h"). A target sees a header only when it links the module that exposes it, so
# an include against the arrows stops the build with "No such file or directory".

# vistelo_include_root(<target> <folders or headers of src/>...)
# Gives <target> (and what links it) an include root that holds exactly these paths of src/.
function(vistelo_include_root target)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  foreach(path IN LISTS ARGN)
    get_filename_component(parent ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(IS_SYMLINK ${root}/${path})
      file(REMOVE ${root}/${path})
    endif()
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${path} ${root}/${path} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# vistelo_module(<name> DIRS <folders of src/> EXPOSE <folders or headers of src/> [USES <targets>...]
#                [EXCLUDE_FROM_ALL])
# Builds vistelo_<name> from the .cpp files of DIRS and links USES publicly.
function(vistelo_module name)
  cmake_parse_arguments(M "EXCLUDE_FROM_ALL" "" "DIRS;EXPOSE;USES" ${ARGN})
  set(target vistelo_${name})
  set(sources)
  foreach(dir IN LISTS M_DIRS)
    file(GLOB dir_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp)
    list(APPEND sources ${dir_sources})
  endforeach()
  if(M_EXCLUDE_FROM_ALL)
    add_library(${target} STATIC EXCLUDE_FROM_ALL ${sources})
  else()
    add_library(${target} STATIC ${sources})
  endif()
  vistelo_include_root(${target} ${M_EXPOSE})
  target_link_libraries(${target} PUBLIC ${M_USES})
  vistelo_warnings(${target})
endfunction()
