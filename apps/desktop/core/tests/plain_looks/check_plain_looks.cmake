# Run by ctest (cmake -P): a plain look at a path does not compile in a source of the back end,
# and every source of the back end (and the shell's intake) but the gate's own poisons them.
#
# CXX: the compiler; INCLUDE_DIRS: the back end's include folders, "|" between them; SOURCE:
# plain_look.cpp; CORE_DIR: apps/desktop/core; GATE_SRCS: the gate's sources, from CORE_DIR;
# SHELL_INTAKE: the shell's intake source; WORK_DIR: a folder for the compiler's output.

cmake_minimum_required(VERSION 3.20)

set(poison_line "#include \"corvantis/desktop/no_plain_looks.hpp\"")

# Every source but the gate's includes the header, after everything else it includes.
file(GLOB sources ${CORE_DIR}/src/*.cpp ${CORE_DIR}/src/commands/*.cpp
     ${CORE_DIR}/src/waveform/*.cpp ${CORE_DIR}/host/*.cpp)
list(APPEND sources ${SHELL_INTAKE})
set(failures "")
foreach(source ${sources})
  file(RELATIVE_PATH relative ${CORE_DIR} ${source})
  if(relative IN_LIST GATE_SRCS)
    continue()
  endif()
  file(STRINGS ${source} includes REGEX "^#include ")
  list(POP_BACK includes last)
  if(NOT last STREQUAL poison_line)
    string(APPEND failures "  ${relative}: its last include is not no_plain_looks.hpp\n")
  endif()
endforeach()

# The looks, each made in the source after the header: each must fail on a poisoned name, and
# the source without one must compile.
set(looks "through the gate" "stat" "lstat" "access" "opendir" "realpath" "std::filesystem::exists"
          "std::filesystem::status" "std::filesystem::is_directory"
          "std::filesystem::directory_iterator" "std::filesystem::canonical"
          "std::filesystem::create_directories" "mkdir" "media_io::read_file_state")
string(REPLACE "|" ";" include_dirs "${INCLUDE_DIRS}")
set(include_options "")
foreach(dir ${include_dirs})
  list(APPEND include_options "-I${dir}")
endforeach()
file(MAKE_DIRECTORY ${WORK_DIR})
set(look_number 0)
foreach(look ${looks})
  execute_process(
    COMMAND ${CXX} -std=c++20 -fsyntax-only -DLOOK=${look_number} ${include_options} ${SOURCE}
    WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(look_number EQUAL 0)
    if(NOT result EQUAL 0)
      string(APPEND failures "  a look ${look} does not compile:\n${output}\n")
    endif()
  elseif(result EQUAL 0)
    string(APPEND failures "  a plain ${look} compiles\n")
  elseif(NOT output MATCHES "poison")
    string(APPEND failures "  a plain ${look} fails for another reason than its name:\n${output}\n")
  endif()
  math(EXPR look_number "${look_number} + 1")
endforeach()

if(failures)
  message(FATAL_ERROR "Plain looks at the disk:\n${failures}")
endif()
