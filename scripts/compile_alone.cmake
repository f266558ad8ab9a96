# Checks that every source file of the project compiles alone, as the
# editing build (-DTARNWICK_UNITY_BUILD=OFF) compiles it: a file that uses a
# name without including its header, or leans on a `using` of another file
# of the same batch, fails here even when the batched build hides it.
#
#   cmake -DBUILD_DIR=<build> -DSOURCE_DIR=<source> -DNINJA=<ninja>
#         [-DJOBS=<n>] [-DONLY=<regex>] [-DALL=ON] -P scripts/compile_alone.cmake
#
# ONLY keeps the files whose path (from the source folder) it matches. The
# files the build compiles alone already (a build without batches; the
# first file of each batch) are checked only with ALL.
#
# Reads the build's compile_commands.json (batched entries are split into
# the files they include), and checks each other file with the compiler's own
# command and -fsyntax-only (no code is made: about a third of a compile).
# The checks run through a ninja file of their own in
# <build>/compile-alone, with each file's headers as its dependencies, so a
# second run checks only what changed since.
cmake_minimum_required(VERSION 3.25)

foreach(var BUILD_DIR SOURCE_DIR NINJA)
  if(NOT ${var})
    message(FATAL_ERROR "compile_alone: ${var} is not set")
  endif()
endforeach()
if(NOT JOBS)
  cmake_host_system_information(RESULT JOBS QUERY NUMBER_OF_LOGICAL_CORES)
endif()

set(commands_file "${BUILD_DIR}/compile_commands.json")
if(NOT EXISTS "${commands_file}")
  message(FATAL_ERROR "compile_alone: no ${commands_file} (configure with "
                      "CMAKE_EXPORT_COMPILE_COMMANDS=ON)")
endif()
# CMake writes one field a line ("directory", "command", "file", in that
# order), values escaped as JSON strings.
file(STRINGS "${commands_file}" fields REGEX "^  \"(directory|command|file)\": \"")

set(work "${BUILD_DIR}/compile-alone")
file(MAKE_DIRECTORY "${work}")
set(rules "rule check\n  command = cd $dir && $cmd -fsyntax-only -MD -MT $out -MF $out.d $src && touch $out\n  depfile = $out.d\n  deps = gcc\n  description = compile alone $src\n\n")
set(stamps "")
set(seen "")
set(dir "")
set(command "")
foreach(field IN LISTS fields)
  string(REGEX REPLACE "^  \"([a-z]+)\": \"(.*)\",?$" "\\1" key "${field}")
  string(REGEX REPLACE "^  \"([a-z]+)\": \"(.*)\",?$" "\\2" value "${field}")
  string(REPLACE "\\\"" "\"" value "${value}")
  string(REPLACE "\\\\" "\\" value "${value}")
  if(key STREQUAL "directory")
    set(dir "${value}")
    continue()
  elseif(key STREQUAL "command")
    set(command "${value}")
    continue()
  endif()
  set(file "${value}")
  # The files of the project (the batches' and the generated ones, such as
  # the moc's, live in the build folder).
  # A file the build compiles on its own needs no check (the build is it),
  # nor does the first of a batch (nothing comes before it); the others of
  # a batch are checked alone.
  set(sources "")
  if(file MATCHES "/Unity/unity_[^/]*\\.cxx$")
    file(STRINGS "${file}" lines REGEX "^#include \"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^#include \"([^\"]*)\".*$" "\\1" included "${line}")
      list(APPEND sources "${included}")
    endforeach()
    if(NOT ALL)
      list(POP_FRONT sources)
    endif()
  elseif(ALL)
    list(APPEND sources "${file}")
  endif()
  # The command without its output and input: the check names its own.
  string(REGEX REPLACE " -o [^ ]+" "" command "${command}")
  string(REGEX REPLACE " -c [^ ]+" "" command "${command}")
  string(REPLACE "$" "$$" command "${command}")
  foreach(source IN LISTS sources)
    cmake_path(IS_PREFIX SOURCE_DIR "${source}" NORMALIZE in_source)
    cmake_path(IS_PREFIX BUILD_DIR "${source}" NORMALIZE in_build)
    if(NOT in_source OR in_build OR NOT source MATCHES "\\.(cc|cpp|cxx)$")
      continue()
    endif()
    file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
    if(ONLY AND NOT name MATCHES "${ONLY}")
      continue()
    endif()
    if(source IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${source}")
    string(REPLACE "/" "_" name "${name}")
    set(stamp "${work}/${name}.ok")
    string(APPEND rules "build ${stamp}: check ${source}\n  dir = ${dir}\n  cmd = ${command}\n  src = ${source}\n")
    string(APPEND stamps " ${stamp}")
  endforeach()
endforeach()
string(APPEND rules "\nbuild all: phony${stamps}\ndefault all\n")

# Written only when it changed, so that ninja keeps what it knows.
set(ninja_file "${work}/build.ninja")
set(old "")
if(EXISTS "${ninja_file}")
  file(READ "${ninja_file}" old)
endif()
if(NOT old STREQUAL rules)
  file(WRITE "${ninja_file}" "${rules}")
endif()

list(LENGTH seen files)
message(STATUS "compile_alone: ${files} files, ${JOBS} at a time")
execute_process(COMMAND "${NINJA}" -C "${work}" -j ${JOBS} -k 0
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "compile_alone: a file does not compile alone (above)")
endif()
