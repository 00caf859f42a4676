# Helpers shared by every target of the project.

# Warnings for the project's own code.
function(zorva_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${ZORVA_WERROR}>:-Werror>)
endfunction()

# The platform files of a module sit beside it: <module>_win.cpp, <module>_mac.cpp,
# <module>_linux.cpp, and <module>_posix.cpp for what macOS and Linux share. Only the running
# system's files are compiled.
function(zorva_platform_filter out_var)
  set(kept)
  foreach(file IN LISTS ARGN)
    get_filename_component(stem "${file}" NAME_WE)
    if(stem MATCHES "_win$" AND NOT WIN32)
      continue()
    elseif(stem MATCHES "_mac$" AND NOT APPLE)
      continue()
    elseif(stem MATCHES "_linux$" AND (WIN32 OR APPLE))
      continue()
    elseif(stem MATCHES "_posix$" AND WIN32)
      continue()
    endif()
    list(APPEND kept "${file}")
  endforeach()
  set(${out_var} ${kept} PARENT_SCOPE)
endfunction()

# One static library per folder: every .cpp of the folder (platform files filtered). Every
# library exports the one include root src/, so includes name their layer
# ("tracking/state_store.h"). LIBS are what its headers expose, PRIVATE_LIBS what only its
# sources use.
#   zorva_add_library(NAME zorva_foundation LIBS Qt6::Core ... PRIVATE_LIBS OpenSSL::Crypto ...)
# SUBDIRS names subfolders whose files belong to the same library.
function(zorva_add_library)
  cmake_parse_arguments(ARG "" "NAME" "LIBS;PRIVATE_LIBS;SUBDIRS" ${ARGN})
  set(sources)
  set(headers)
  foreach(dir IN ITEMS "." LISTS ARG_SUBDIRS)
    file(GLOB dir_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp")
    file(GLOB dir_headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h")
    list(APPEND sources ${dir_sources})
    list(APPEND headers ${dir_headers})
  endforeach()
  zorva_platform_filter(sources ${sources})
  add_library(${ARG_NAME} STATIC ${sources} ${headers})
  target_include_directories(${ARG_NAME} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  zorva_warnings(${ARG_NAME})
endfunction()
