# Every Windows-only file of the program passes the Windows cross-compiler's syntax and type
# checks, with the Qt and Boost headers of this machine (Qt's headers choose the Windows road
# from the compiler's own macros). The check is part of the build: one stamp per file, made
# again when the file or a header it reads changes. Without that compiler the files go unchecked.
find_program(ZORVA_MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
set(ZORVA_WINDOWS_CHECK_DIR "${CMAKE_BINARY_DIR}/windows_check")
if(NOT ZORVA_MINGW_CXX)
  message(STATUS "No Windows cross-compiler: the Windows-only files are not checked")
  return()
endif()

file(GLOB_RECURSE zorva_windows_files CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/src/*_win.cpp" "${PROJECT_SOURCE_DIR}/app/*_win.cpp")

# Boost's headers sit in the system's include folder, which the cross-compiler must not see
# whole: a folder holding only a link to them stands in.
set(zorva_boost_only "${ZORVA_WINDOWS_CHECK_DIR}/boost_only")
file(MAKE_DIRECTORY "${zorva_boost_only}")
file(CREATE_LINK "${Boost_INCLUDE_DIRS}/boost" "${zorva_boost_only}/boost" SYMBOLIC)

set(zorva_windows_check_arguments
  -std=c++20 -fsyntax-only -Wall -Wextra -Werror -DUNICODE -D_UNICODE -DQT_NO_KEYWORDS
  -DPOINTERHOLDER_TRANSITION=4 "-I${PROJECT_SOURCE_DIR}/src" "-I${zorva_boost_only}")
set(zorva_qt_include_dirs)
foreach(module IN ITEMS Core Gui Network Widgets)
  get_target_property(module_dirs Qt6::${module} INTERFACE_INCLUDE_DIRECTORIES)
  list(APPEND zorva_qt_include_dirs ${module_dirs})
endforeach()
list(REMOVE_DUPLICATES zorva_qt_include_dirs)
foreach(folder IN LISTS zorva_qt_include_dirs)
  list(APPEND zorva_windows_check_arguments -isystem "${folder}")
endforeach()

set(zorva_windows_stamps)
foreach(file IN LISTS zorva_windows_files)
  file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${file}")
  set(stamp "${ZORVA_WINDOWS_CHECK_DIR}/${relative}.checked")
  get_filename_component(stamp_dir "${stamp}" DIRECTORY)
  add_custom_command(OUTPUT "${stamp}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${stamp_dir}"
    COMMAND "${ZORVA_MINGW_CXX}" ${zorva_windows_check_arguments} -MD -MF "${stamp}.d" -MT "${stamp}" "${file}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS "${file}"
    DEPFILE "${stamp}.d"
    COMMENT "Windows cross-compiler check of ${relative}"
    VERBATIM)
  list(APPEND zorva_windows_stamps "${stamp}")
endforeach()
add_custom_target(zorva_windows_check ALL DEPENDS ${zorva_windows_stamps})
